# The ban manager's tick applying 200 bans to a shrubbot file whose reload
# is slow, with a reader of the merged list beside it.
if(TARGET zarvo_bans AND TARGET zarvo_admin)
  find_package(benchmark REQUIRED)
  add_executable(bans_bench bans_bench.cc)
  target_link_libraries(bans_bench PRIVATE zarvo_options zarvo_bans zarvo_admin benchmark::benchmark)
  set_target_properties(bans_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
