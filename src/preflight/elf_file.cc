/*
 * Opens files through libelf and answers two questions about them: whether they are built for a
 * given machine, and which shared libraries they name. Open hands out an ElfFile that owns both
 * the descriptor and the libelf handle, and Fits and Needed read through that handle. CheckArch
 * joins opening and fitting for callers that need no more. The class and machine names serve the
 * error texts.
 */
#include "preflight/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gelf.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/syserror.h"

namespace zarvo::preflight {

namespace {

// libelf must be told once which ELF version the caller handles; a static's
// initialisation runs exactly once even with several threads.
bool libelfReady() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// -1 asks libelf for its most recent error, so this must be called before another libelf call can
// replace it.
Error libelfError(std::string_view step) { return errorf("{}: {}", step, elf_errmsg(-1)); }

}  // namespace

std::string elfClassName(int elf_class) {
  switch (elf_class) {
    case ELFCLASSNONE:
      return "ELFCLASSNONE";
    case ELFCLASS32:
      return "ELFCLASS32";
    case ELFCLASS64:
      return "ELFCLASS64";
    default:
      return fmt::format("ELFCLASS({})", elf_class);
  }
}

std::string elfMachineName(int machine) {
  struct Name {
    int machine;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {EM_NONE, "EM_NONE"},
      {EM_SPARC, "EM_SPARC"},
      {EM_386, "EM_386"},
      {EM_68K, "EM_68K"},
      {EM_MIPS, "EM_MIPS"},
      {EM_PARISC, "EM_PARISC"},
      {EM_SPARCV9, "EM_SPARCV9"},
      {EM_PPC, "EM_PPC"},
      {EM_PPC64, "EM_PPC64"},
      {EM_S390, "EM_S390"},
      {EM_ARM, "EM_ARM"},
      {EM_SH, "EM_SH"},
      {EM_IA_64, "EM_IA_64"},
      {EM_X86_64, "EM_X86_64"},
      {EM_AARCH64, "EM_AARCH64"},
      {EM_RISCV, "EM_RISCV"},
      {EM_LOONGARCH, "EM_LOONGARCH"},
  };
  for (const Name& n : kNames) {
    if (n.machine == machine) return n.name;
  }
  return fmt::format("EM({})", machine);
}

Result<ElfFile> ElfFile::Open(const std::string& path) {
  if (!libelfReady()) return fail(libelfError("libelf"));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, fmt::format("open {}", path)));
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  if (elf == nullptr) {
    // No ElfFile owns the descriptor yet, so this path closes it by hand, after the error text has
    // been taken.
    Error err = libelfError(fmt::format("read {}", path));
    ::close(fd);
    return fail(err);
  }
  // From here on the object owns both handles, and the early return below releases them through
  // its destructor.
  ElfFile file(fd, elf);
  // elf_begin also succeeds on files that are not ELF, such as scripts, so the kind has to be
  // tested separately.
  if (elf_kind(elf) != ELF_K_ELF) return fail(Error("not an ELF file"));
  return file;
}

// The source is left with -1 and null, which close() skips, so the handles are released once.
ElfFile::ElfFile(ElfFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), elf_(std::exchange(other.elf_, nullptr)) {}

ElfFile& ElfFile::operator=(ElfFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the handles it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    elf_ = std::exchange(other.elf_, nullptr);
  }
  return *this;
}

ElfFile::~ElfFile() { close(); }

void ElfFile::close() {
  // The libelf handle goes before the descriptor it reads from. Resetting both afterwards makes a
  // second call harmless.
  if (elf_ != nullptr) elf_end(elf_);
  if (fd_ >= 0) ::close(fd_);
  elf_ = nullptr;
  fd_ = -1;
}

std::string_view archLabel(etserver::Arch arch) {
  return arch == etserver::Arch::kX86_64 ? "64-bit x86-64" : "32-bit x86";
}

Status ElfFile::Fits(etserver::Arch arch) const {
  int elf_class = gelf_getclass(elf_);
  GElf_Ehdr header;
  // An unreadable header counts as EM_NONE, which matches neither machine and so ends in the error
  // below.
  int machine = gelf_getehdr(elf_, &header) != nullptr ? header.e_machine : EM_NONE;
  const bool wide = arch == etserver::Arch::kX86_64;
  // Both must match: a 32-bit class file with machine EM_X86_64 is refused for either
  // architecture.
  if (elf_class == (wide ? ELFCLASS64 : ELFCLASS32) && machine == (wide ? EM_X86_64 : EM_386)) {
    return {};
  }
  return failf("not a {} ELF ({}, {})", archLabel(arch), elfClassName(elf_class),
               elfMachineName(machine));
}

// The needed entries are in the section of type SHT_DYNAMIC; their names are
// offsets into the string table that the section's sh_link names.
Result<std::vector<std::string>> ElfFile::Needed() const {
  std::vector<std::string> needed;
  for (Elf_Scn* section = elf_nextscn(elf_, nullptr); section != nullptr;
       section = elf_nextscn(elf_, section)) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr) return fail(libelfError("section header"));
    if (header.sh_type != SHT_DYNAMIC) continue;
    Elf_Data* data = elf_getdata(section, nullptr);
    if (data == nullptr) return fail(libelfError("dynamic section"));
    // An entry size of 0 would divide by zero, so it counts as no entries. A 480-byte section with
    // 16-byte entries gives 30.
    size_t count = header.sh_entsize == 0 ? 0 : header.sh_size / header.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Dyn entry;
      if (gelf_getdyn(data, static_cast<int>(i), &entry) == nullptr) {
        return fail(libelfError("dynamic entry"));
      }
      // DT_NULL ends the list; whatever follows it in the section is padding.
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED) continue;
      const char* name = elf_strptr(elf_, header.sh_link, entry.d_un.d_val);
      if (name == nullptr) return fail(libelfError("needed library name"));
      // Copies the name, which points into libelf's memory, so the list stays valid after the file
      // is closed.
      needed.emplace_back(name);
    }
    return needed;
  }
  return needed;
}

Status CheckArch(const std::string& path, etserver::Arch arch) {
  Result<ElfFile> file = ElfFile::Open(path);
  if (!file) return fail(file.error());
  return file->Fits(arch);
}

}  // namespace zarvo::preflight
