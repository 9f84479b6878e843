# The relay front's answers, from a peer across the network, and the relay
# settings file.
if(TARGET zarvo_relay)
  zarvo_fuzzer(relay_answers SOURCES relay_answers_fuzz.cc DEPS zarvo_relay)
  zarvo_fuzzer(relay_settings SOURCES relay_settings_fuzz.cc DEPS zarvo_relay)
endif()
