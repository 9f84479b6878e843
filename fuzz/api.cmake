# Request targets as any client sends them.
if(TARGET zarvo_api)
  zarvo_fuzzer(api_urls SOURCES api_urls_fuzz.cc DEPS zarvo_api)
endif()
