// Parses any bytes as the console's answers of both engines: the status
// table with four and five columns, and the cvar list with both patterns.
// Rows never outnumber lines, names come trimmed, cvar names in lower case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "etproto/console.h"

using namespace zarvo::etproto;

namespace {

void checkStatus(std::string_view text, int columns, size_t lines) {
  zarvo::Result<RconStatus> status = parseRconStatus(text, columns);
  if (!status) return;
  if (status->players.size() > lines) std::abort();
  for (const RconPlayer& p : status->players) {
    if (p.address.find(' ') != std::string::npos) std::abort();
    if (!p.name.empty() && (p.name.front() == ' ' || p.name.back() == ' ')) std::abort();
    if (!p.state.empty() && p.ping != -1) std::abort();
  }
}

void checkCvars(std::string_view text, CvarPattern pattern) {
  for (const auto& [key, value] : parseCvars(text, pattern)) {
    if (key.empty()) std::abort();
    for (char c : key) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    if (value.find('\n') != std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  checkStatus(text, 4, lines);
  checkStatus(text, 5, lines);
  checkCvars(text, CvarPattern::kETDed);
  checkCvars(text, CvarPattern::kETLDed);
  return 0;
}
