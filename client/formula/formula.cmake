# The formula language and search, built into the client library and into
# its test build.
set(REX_FORMULA_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lexer.cc
    ${CMAKE_CURRENT_LIST_DIR}/functions.cc
    ${CMAKE_CURRENT_LIST_DIR}/parser.cc
    ${CMAKE_CURRENT_LIST_DIR}/dump.cc
    ${CMAKE_CURRENT_LIST_DIR}/item_value.cc
    ${CMAKE_CURRENT_LIST_DIR}/builtins.cc
    ${CMAKE_CURRENT_LIST_DIR}/eval.cc
    ${CMAKE_CURRENT_LIST_DIR}/compiled.cc)
target_sources(client PRIVATE ${REX_FORMULA_SOURCES})
if(TARGET client_testing)
  target_sources(client_testing PRIVATE ${REX_FORMULA_SOURCES})
endif()
