# The console capture: throughput against cat, and the memory of a long line.
if(TARGET zarvo_supervisor)
  add_executable(supervisor_bench supervisor_bench.cc)
  target_link_libraries(supervisor_bench PRIVATE zarvo_options zarvo_supervisor)
  set_target_properties(supervisor_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
