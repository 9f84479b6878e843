# Request targets as any client sends them.
if(TARGET zarvo_api)
  zarvo_fuzzer(api_urls SOURCES api_urls_fuzz.cc DEPS zarvo_api)
endif()
# Request bodies sent to the endpoints that read one, over the API's fakes.
if(TARGET zarvo_api_testing)
  zarvo_fuzzer(api_bodies SOURCES api_bodies_fuzz.cc DEPS zarvo_api zarvo_api_testing)
endif()
