# The formula language and search, built into the client library and into
# its test build.
set(REX_FORMULA_SOURCES
    lexer.cc
    functions.cc
    parser.cc
    dump.cc
    time_ops.cc
    item_value.cc
    item_compare.cc
    builtins.cc
    eval.cc
    compiled.cc
    compile.cc
    search.cc)
list(TRANSFORM REX_FORMULA_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
target_sources(client PRIVATE ${REX_FORMULA_SOURCES})
target_sources(client_testing PRIVATE ${REX_FORMULA_SOURCES})
