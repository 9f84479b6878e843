# The masters checker: a full pass over 500 loopback servers that answer
# after 20 ms, as a ratio to the ideal.
if(TARGET zarvo_masters AND TARGET zarvo_masters_testing)
  find_package(benchmark REQUIRED)
  add_executable(masters_bench masters_bench.cc)
  target_link_libraries(masters_bench PRIVATE zarvo_options zarvo_masters zarvo_masters_testing
                        benchmark::benchmark)
  set_target_properties(masters_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
