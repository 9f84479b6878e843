# The API over HTTP against nginx serving static files of the same sizes:
# throughput of the status, health and signed-in answers, p99 latency at a
# steady 1,000 requests a second, and a new request beside 300 idle
# connections. Needs wrk and nginx (scripts/setup).
if(TARGET zarvo_api AND TARGET zarvo_app)
  add_executable(api_bench api_bench.cc)
  target_link_libraries(api_bench PRIVATE zarvo_options zarvo_api zarvo_api_testing zarvo_app
  PkgConfig::HTTPLIB OpenSSL::SSL)
  set_target_properties(api_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
