# Private memory of zarvo serve per idle keep-alive connection.
add_executable(http_idle_bench http_idle_bench.cc
  ${CMAKE_SOURCE_DIR}/tests/integration/zarvo_process.cc)
target_include_directories(http_idle_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration)
target_link_libraries(http_idle_bench PRIVATE zarvo_options)
target_compile_definitions(http_idle_bench PRIVATE
  ZARVO_BENCH_BIN="${CMAKE_BINARY_DIR}/bin/zarvo"
  ZARVO_BENCH_ETSIM="${CMAKE_BINARY_DIR}/bin/etsim"
  ZARVO_BENCH_SOURCE="${CMAKE_SOURCE_DIR}")
set_target_properties(http_idle_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
