# The game's request budget on ET: Legacy's own server: setting changes with
# and without it, and three tabs refreshing.
add_executable(real_budget_bench real_budget_bench.cc
  ${CMAKE_SOURCE_DIR}/tests/integration/zarvo_process.cc)
target_include_directories(real_budget_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration)
target_link_libraries(real_budget_bench PRIVATE zarvo_options)
target_compile_definitions(real_budget_bench PRIVATE
  ZARVO_BENCH_BIN="${CMAKE_BINARY_DIR}/bin/zarvo"
  ZARVO_BENCH_SOURCE="${CMAKE_SOURCE_DIR}")
set_target_properties(real_budget_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
