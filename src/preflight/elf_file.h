// Reading ELF headers and needed-library lists with libelf, for the install
// checks. Private to preflight.
#pragma once

#include <libelf.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace zarvo::preflight {

// An open ELF file. Move-only; closes its descriptor when it goes away.
class ElfFile {
 public:
  // Opens `path` as an ELF file. Errors: "open <path>: ..." when it cannot
  // be opened, "not an ELF file" when it is something else.
  static Result<ElfFile> Open(const std::string& path);

  ElfFile(ElfFile&& other) noexcept;
  ElfFile& operator=(ElfFile&& other) noexcept;
  ~ElfFile();

  // Passes for a 32-bit file for the Intel 386; else the error "not a
  // 32-bit x86 ELF (<class>, <machine>)" with the names the ELF standard
  // gives them ("ELFCLASS64", "EM_X86_64").
  Status Is32BitX86() const;

  // The shared libraries it needs (its dynamic section's DT_NEEDED entries),
  // in order; none for a file without a dynamic section.
  Result<std::vector<std::string>> Needed() const;

 private:
  ElfFile(int fd, Elf* elf) : fd_(fd), elf_(elf) {}
  void close();

  int fd_ = -1;
  Elf* elf_ = nullptr;
};

// Opens `path` as ELF and checks that it is 32-bit x86; the open error or
// the class error.
Status Check32BitX86(const std::string& path);

// The ELF standard's names of a file class and a machine; unknown values as
// "ELFCLASS(<n>)" and "EM(<n>)".
std::string elfClassName(int elf_class);
std::string elfMachineName(int machine);

}  // namespace zarvo::preflight
