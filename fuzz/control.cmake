# The kept file: the game's configuration form, in a folder the game and
# its operators write to.
if(TARGET zarvo_control)
  zarvo_fuzzer(control_kept SOURCES control_kept_fuzz.cc DEPS zarvo_control)
endif()
