#include "preflight/elf_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/syserror.h"
#include "base/testing/temp_dir.h"

namespace zarvo::preflight {
namespace {

TEST(ElfFileTest, TellsA32BitX86FileFromOthers) {
  EXPECT_TRUE(Check32BitX86(ZARVO_TEST_ELF32));
  Status wide = Check32BitX86(ZARVO_TEST_ELF64);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "not a 32-bit x86 ELF (ELFCLASS64, EM_X86_64)");

  testing::TempDir dir;
  std::ofstream(dir.file("text")) << "#!/bin/sh\necho not elf\n";
  Status text = Check32BitX86(dir.file("text"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "not an ELF file");

  Status missing = Check32BitX86(dir.file("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().message(), "open " + dir.file("none") + ": no such file or directory");
}

TEST(ElfFileTest, ListsNeededLibraries) {
  for (const char* path : {ZARVO_TEST_ELF32, ZARVO_TEST_ELF64}) {
    Result<ElfFile> file = ElfFile::Open(path);
    ASSERT_TRUE(file) << file.error().message();
    Result<std::vector<std::string>> needed = file->Needed();
    ASSERT_TRUE(needed) << needed.error().message();
    EXPECT_EQ(*needed, std::vector<std::string>{"libc.so.6"}) << path;
  }
}

TEST(ElfFileTest, NamesClassesAndMachines) {
  EXPECT_EQ(elfClassName(ELFCLASS32), "ELFCLASS32");
  EXPECT_EQ(elfClassName(7), "ELFCLASS(7)");
  EXPECT_EQ(elfMachineName(EM_386), "EM_386");
  EXPECT_EQ(elfMachineName(EM_AARCH64), "EM_AARCH64");
  EXPECT_EQ(elfMachineName(60000), "EM(60000)");
}

}  // namespace
}  // namespace zarvo::preflight
