# GET /api/v1/audit over a 25 MB trail: the peak memory and time of a page
# read through the handler, beside the same page made by reading the whole
# trail into memory first (as the list once did). Each in a child process of
# its own; no network.
if(TARGET zarvo_api AND TARGET zarvo_api_testing)
  add_executable(audit_bench audit_bench.cc)
  target_link_libraries(audit_bench PRIVATE zarvo_options zarvo_api zarvo_api_testing zarvo_audit)
  set_target_properties(audit_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
