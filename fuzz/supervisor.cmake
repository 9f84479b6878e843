# The handover record: the new image reads what the old one wrote, but the
# record passes through a file a local user could reach.
if(TARGET zarvo_supervisor)
  zarvo_fuzzer(supervisor_handover SOURCES supervisor_handover_fuzz.cc DEPS zarvo_supervisor)
endif()
