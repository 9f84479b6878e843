# The admin systems' files: the mod writes them, and players reach parts of
# them (names); zarvo reads them back and edits them in place.
if(TARGET zarvo_admin)
  zarvo_fuzzer(admin_shrubbot SOURCES admin_shrubbot_fuzz.cc DEPS zarvo_admin)
  zarvo_fuzzer(admin_jaymod_db SOURCES admin_jaymod_db_fuzz.cc DEPS zarvo_admin)
endif()
