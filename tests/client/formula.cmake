# Tests of the formula language and of search.
if(TARGET client_testing)
  set(REX_FORMULA_TEST_LIB client_testing)
else()
  set(REX_FORMULA_TEST_LIB client)
endif()
rex_test(formula_parser_test SOURCES formula_parser_test.cc LIBS ${REX_FORMULA_TEST_LIB})
