# The event stream: requests beside 200 open streams, and one event's way
# to all of them.
if(TARGET zarvo_api AND TARGET zarvo_events)
  add_executable(events_bench events_bench.cc)
  target_link_libraries(events_bench PRIVATE zarvo_options zarvo_api zarvo_api_testing zarvo_events
                        zarvo_httpserver)
  set_target_properties(events_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
