# The framing of a request's headers, read before its body.
if(TARGET zarvo_httpserver)
  zarvo_fuzzer(httpserver_framing SOURCES httpserver_framing_fuzz.cc DEPS zarvo_httpserver)
endif()
