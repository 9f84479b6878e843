# The game protocol's parsers read whatever any host on the internet sends.
if(TARGET zarvo_etproto)
  zarvo_fuzzer(etproto_status SOURCES etproto_status_fuzz.cc DEPS zarvo_etproto)
  zarvo_fuzzer(etproto_info SOURCES etproto_info_fuzz.cc DEPS zarvo_etproto)
  zarvo_fuzzer(etproto_servers SOURCES etproto_servers_fuzz.cc DEPS zarvo_etproto)
  zarvo_fuzzer(etproto_console SOURCES etproto_console_fuzz.cc DEPS zarvo_etproto)
  zarvo_fuzzer(etproto_text SOURCES etproto_text_fuzz.cc DEPS zarvo_etproto)
endif()
