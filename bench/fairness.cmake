# The real zarvo under anonymous load: the user's sign-in while 50 and 200
# addresses guess, and token calls beside sign-in guessers and beside 64
# anonymous details requests for servers that never answer. Runs build/bin/zarvo
# (or $ZARVO_BIN), so it needs the zarvo and etsim targets built.
if(TARGET integration_support AND TARGET zarvo_masters_testing)
  add_executable(fairness_bench fairness_bench.cc)
  target_include_directories(fairness_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration)
  target_link_libraries(fairness_bench PRIVATE zarvo_options integration_support
                        zarvo_masters_testing PkgConfig::HTTPLIB fmt::fmt nlohmann_json::nlohmann_json)
  target_compile_definitions(fairness_bench PRIVATE
    ZARVO_BENCH_BIN="${CMAKE_BINARY_DIR}/bin/zarvo"
    ZARVO_BENCH_ETSIM="${ZARVO_ETSIM_PATH}"
    ZARVO_BENCH_SOURCE="${CMAKE_SOURCE_DIR}")
  set_target_properties(fairness_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
