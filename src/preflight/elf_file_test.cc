/*
 * Checks the ELF reader against a 32-bit and a 64-bit sample file, a patched copy, a text file and
 * a missing path. Error texts are compared word for word, because the install checks pass them on
 * to the user.
 */
#include "preflight/elf_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/syserror.h"
#include "base/testing/temp_dir.h"

namespace zarvo::preflight {
namespace {

TEST(ElfFileTest, TellsEachMachinesFilesFromOthers) {
  using etserver::Arch;
  EXPECT_TRUE(CheckArch(ZARVO_TEST_ELF32, Arch::kI386));
  EXPECT_TRUE(CheckArch(ZARVO_TEST_ELF64, Arch::kX86_64));
  Status wide = CheckArch(ZARVO_TEST_ELF64, Arch::kI386);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "not a 32-bit x86 ELF (ELFCLASS64, EM_X86_64)");
  Status narrow = CheckArch(ZARVO_TEST_ELF32, Arch::kX86_64);
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().message(), "not a 64-bit x86-64 ELF (ELFCLASS32, EM_386)");

  // A 64-bit file for another machine fits neither.
  testing::TempDir dir;
  std::string arm = dir.file("arm64");
  {
    std::ifstream in(ZARVO_TEST_ELF64, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    Elf64_Half machine = EM_AARCH64;
    // Overwrites just the machine field, so the copy keeps its 64-bit class and only the machine
    // test can refuse it.
    std::memcpy(bytes.data() + offsetof(Elf64_Ehdr, e_machine), &machine, sizeof machine);
    // The temporary stream is destroyed at the end of the statement, so the bytes are on file
    // before CheckArch opens it.
    std::ofstream(arm, std::ios::binary) << bytes;
  }
  Status other = CheckArch(arm, Arch::kX86_64);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "not a 64-bit x86-64 ELF (ELFCLASS64, EM_AARCH64)");

  std::ofstream(dir.file("text")) << "#!/bin/sh\necho not elf\n";
  Status text = CheckArch(dir.file("text"), Arch::kI386);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "not an ELF file");

  Status missing = CheckArch(dir.file("none"), Arch::kI386);
  ASSERT_FALSE(missing);
  // The error keeps its cause, so callers can test for a missing file without parsing the message.
  EXPECT_TRUE(is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().message(), "open " + dir.file("none") + ": no such file or directory");
}

TEST(ElfFileTest, ListsNeededLibraries) {
  // Both classes run through the same code, which shows that Needed does not depend on the entry
  // size of either.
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
  // 7 is no defined class, so the number itself is shown; 60000 does the same for machines.
  EXPECT_EQ(elfClassName(7), "ELFCLASS(7)");
  EXPECT_EQ(elfMachineName(EM_386), "EM_386");
  EXPECT_EQ(elfMachineName(EM_AARCH64), "EM_AARCH64");
  EXPECT_EQ(elfMachineName(60000), "EM(60000)");
}

}  // namespace
}  // namespace zarvo::preflight
