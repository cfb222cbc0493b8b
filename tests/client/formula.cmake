# Tests of the formula language and of search.
rex_test(formula_test
  SOURCES
    formula_parser_test.cc
    formula_eval_test.cc
    formula_compile_test.cc
  LIBS client_testing)
rex_test(search_test SOURCES search_test.cc LIBS client_testing)
rex_test(formula_mutation_test SOURCES formula_mutation_test.cc LIBS client_testing)
