# The address book file, which a crash or an operator's editor may leave in
# any state, and whose keys and names come from the players.
if(TARGET zarvo_addrbook)
  zarvo_fuzzer(addrbook_file SOURCES addrbook_file_fuzz.cc DEPS zarvo_addrbook)
endif()
