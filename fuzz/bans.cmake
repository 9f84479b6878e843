# The ban records file, which a crash or an operator's editor may leave in
# any state.
if(TARGET zarvo_bans)
  zarvo_fuzzer(bans_records SOURCES bans_records_fuzz.cc DEPS zarvo_bans)
endif()
