// Reads any bytes as a stat file, a command line and a maps line without
// failing, and builds each of them from the input the way the kernel writes
// them: parsing such a text gives back what it was made of. The stat line's
// command name may hold blanks, parentheses and line feeds.
#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "procstat/parse.h"

namespace {

using namespace zarvo;

// Takes values from the input's bytes, zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  // Up to `max` bytes, none of them `except`.
  std::string text(size_t max, char except) {
    size_t n = byte() % (max + 1);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<char>(byte());
      out.push_back(c == except ? '_' : c);
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Any bytes: no failure, and what comes back is of the text.
void anyBytes(std::string_view text) {
  (void)procstat::parseStat(text, "/proc/1/stat");

  std::vector<std::string> args = procstat::splitCmdline(text);
  std::string joined;
  for (const std::string& arg : args) joined += arg + '\0';
  if (!text.empty() && !text.ends_with('\0')) joined.pop_back();
  if (joined != text) std::abort();

  std::string_view file = procstat::replacedPath(text);
  if (!file.empty()) {
    if (file.data() < text.data() || file.data() + file.size() > text.data() + text.size()) {
      std::abort();
    }
    if (file[0] != '/') std::abort();
  }
}

// A stat line as the kernel writes it: pid, "(comm)", state, then numbers.
void statRoundTrip(Bytes& in) {
  // The kernel's command name has no zero byte and up to 15 bytes; longer
  // ones make sure nothing relies on that.
  std::string comm = in.text(40, '\0');
  static constexpr char kStates[] = "RSDZTtXxIKWP";
  char state = kStates[in.byte() % (sizeof kStates - 1)];
  // At least the 22 numbers after the state up to the resident size; newer
  // kernels write 49.
  size_t count = 22 + in.byte() % 28;
  uint64_t user = in.u64() >> 1;  // user + system stay within 64 bits
  uint64_t system = in.u64() >> 1;
  auto threads = static_cast<int64_t>(in.u64());
  uint64_t start = in.u64();
  auto resident = static_cast<int64_t>(in.u64());
  auto parent = static_cast<int64_t>(in.u64() % 4194304);

  std::string line = fmt::format("{} ({}) {}", in.u64() % 4194304, comm, state);
  for (size_t i = 1; i < count; ++i) {
    switch (i) {
      case 1:
        line += fmt::format(" {}", parent);
        break;
      case 11:
        line += fmt::format(" {}", user);
        break;
      case 12:
        line += fmt::format(" {}", system);
        break;
      case 17:
        line += fmt::format(" {}", threads);
        break;
      case 19:
        line += fmt::format(" {}", start);
        break;
      case 21:
        line += fmt::format(" {}", resident);
        break;
      default:
        line += fmt::format(" {}", static_cast<int64_t>(in.u64()));
        break;
    }
  }
  if (in.byte() % 2 == 0) line += '\n';

  Result<procstat::StatFields> parsed = procstat::parseStat(line, "/proc/1/stat");
  procstat::StatFields want{.State = state,
                            .Parent = parent,
                            .CPUTicks = user + system,
                            .Threads = threads,
                            .Start = start,
                            .ResidentPages = resident};
  if (!parsed || *parsed != want) std::abort();
}

// A command line: each argument ended by a zero byte.
void cmdlineRoundTrip(Bytes& in) {
  std::vector<std::string> args(in.byte() % 6);
  std::string text;
  for (std::string& arg : args) {
    arg = in.text(12, '\0');
    text += arg + '\0';
  }
  if (procstat::splitCmdline(text) != args) std::abort();
}

// A maps line of a mapped file, replaced on disk or not.
void mapsRoundTrip(Bytes& in) {
  // The kernel writes a line feed in a path as "\012".
  std::string path = "/" + in.text(30, '\n');
  bool deleted = in.byte() % 4 != 0;
  std::string line = fmt::format("{:08x}-{:08x} r-xp {:08x} fe:{:02x} {} ", in.u64() >> 32,
                                 in.u64() >> 32, in.u64() >> 32, in.byte(), in.u64() >> 20);
  if (line.size() < 73) line.resize(73, ' ');
  line += path;
  if (deleted) line += " (deleted)";

  // A file whose own name ends in " (deleted)" looks replaced: the format
  // cannot tell.
  if (!deleted && path.ends_with(" (deleted)")) return;
  std::string want = deleted ? path : std::string();
  for (std::string_view memory : {"/memfd:", "/SYSV", "/dev/"}) {
    if (path.starts_with(memory)) want = "";
  }
  if (procstat::replacedPath(line) != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  anyBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  Bytes in(data, size);
  statRoundTrip(in);
  cmdlineRoundTrip(in);
  mapsRoundTrip(in);
  return 0;
}
