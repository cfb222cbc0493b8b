# The round trip: files that dumprex wrote, loaded by loadrex and dumped
# again. The benchmark's data generator is built here as well, so that the
# test does not depend on the benchmarks being configured.
add_executable(round_trip_gen ${PROJECT_SOURCE_DIR}/bench/loadrex/gen_interchange.cc)
set_target_properties(round_trip_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
rex_test(round_trip_test SERVER SOURCES round_trip_test.cc LIBS core client_testing)
add_dependencies(round_trip_test dumprex loadrex round_trip_gen)
target_compile_definitions(round_trip_test PRIVATE
  REX_GEN_INTERCHANGE="$<TARGET_FILE:round_trip_gen>")

# Both programs against the test server at once.
rex_test(server_tools_test SERVER SOURCES server_tools_test.cc LIBS core client_testing)
add_dependencies(server_tools_test dumprex loadrex)
