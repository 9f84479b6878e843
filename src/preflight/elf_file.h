// Reading ELF headers and needed-library lists with libelf, for the install
// checks. Private to preflight.
#pragma once

#include <libelf.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "etserver/options.h"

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

  // Passes for a file built for the machine: 32-bit for the Intel 386
  // (kI386), 64-bit for x86-64 (kX86_64); else the error "not a 32-bit x86
  // ELF (<class>, <machine>)" or "not a 64-bit x86-64 ELF (...)" with the
  // names the ELF standard gives them ("ELFCLASS64", "EM_X86_64").
  Status Fits(etserver::Arch arch) const;

  // The shared libraries it needs (its dynamic section's DT_NEEDED entries),
  // in order; none for a file without a dynamic section.
  Result<std::vector<std::string>> Needed() const;

 private:
  ElfFile(int fd, Elf* elf) : fd_(fd), elf_(elf) {}
  void close();

  int fd_ = -1;
  Elf* elf_ = nullptr;
};

// Opens `path` as ELF and checks that it is built for the machine; the open
// error or Fits' error.
Status CheckArch(const std::string& path, etserver::Arch arch);

// How the machine is named in the install checks' details: "32-bit x86",
// "64-bit x86-64".
std::string_view archLabel(etserver::Arch arch);

// The ELF standard's names of a file class and a machine; unknown values as
// "ELFCLASS(<n>)" and "EM(<n>)".
std::string elfClassName(int elf_class);
std::string elfMachineName(int machine);

}  // namespace zarvo::preflight
