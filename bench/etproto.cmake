# The game protocol: GetStatus round trips against a bare socket loop, and
# the parse of a full server's status answer.
if(TARGET zarvo_etproto)
  find_package(benchmark REQUIRED)
  add_executable(etproto_bench etproto_bench.cc)
  target_link_libraries(etproto_bench PRIVATE zarvo_options zarvo_etproto benchmark::benchmark)
  set_target_properties(etproto_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
