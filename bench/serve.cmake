# Resident memory of zarvo serve with the game running and the monitor
# polling.
add_executable(serve_rss_bench serve_rss_bench.cc
  ${CMAKE_SOURCE_DIR}/tests/integration/zarvo_process.cc)
target_include_directories(serve_rss_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration)
target_link_libraries(serve_rss_bench PRIVATE zarvo_options)
target_compile_definitions(serve_rss_bench PRIVATE
  ZARVO_BENCH_BIN="${CMAKE_BINARY_DIR}/bin/zarvo"
  ZARVO_BENCH_ETSIM="${CMAKE_BINARY_DIR}/bin/etsim"
  ZARVO_BENCH_SOURCE="${CMAKE_SOURCE_DIR}")
set_target_properties(serve_rss_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
