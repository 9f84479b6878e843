# The history: what recording a poll costs the monitor, and the reads over
# a file of 90 days of a busy server.
if(TARGET zarvo_history_testing)
  add_executable(history_bench history_bench.cc)
  target_link_libraries(history_bench PRIVATE zarvo_options zarvo_history zarvo_history_testing)
  set_target_properties(history_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
