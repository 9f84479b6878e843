# The process file system's texts: a stat line, a command line, maps lines.
if(TARGET zarvo_procstat)
  zarvo_fuzzer(procstat_lines SOURCES procstat_lines_fuzz.cc DEPS zarvo_procstat)
endif()
