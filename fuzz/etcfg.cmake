zarvo_fuzzer(etcfg_commands SOURCES etcfg_commands_fuzz.cc DEPS zarvo_etcfg)
