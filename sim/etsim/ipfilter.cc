// The game module's IP filter: "addip", "removeip" and "listip", the
// g_banIPs cvar it is kept in, and the check of connecting clients.
//
// The filter lives in the module's memory; every change writes it back to
// g_banIPs as "a.b.c.d " entries ("*" for a masked part), stopping at the
// first entry that would take the value past 255 characters (then it
// prints "g_banIPs overflowed at MAX_CVAR_VALUE_STRING"). Each map start
// rebuilds the filter from the cvar, so an entry that did not fit is gone
// after the next map.

#include <cctype>
#include <string>
#include <vector>

#include "server.h"
#include "text.h"

namespace etsim {

namespace {

// Room of one cvar value, terminating NUL included.
constexpr size_t kMaxCvarValue = 256;
constexpr size_t kMaxFilters = 1024;

}  // namespace

// "1.2.3.4", "1.2.*.*" or "1.2.3" (the missing parts match anything);
// numbers keep their low 8 bits, as the module's byte conversion does.
bool Server::ParseFilter(const std::string& text, IPFilter& out) {
  IPFilter f;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (at >= text.size()) break;
    char c = text[at];
    if (c == '*') {
      at += 2;  // the star and the dot after it
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      Printf("Bad filter address: %s\n", text.substr(at).c_str());
      return false;
    }
    int value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    f.value[part] = static_cast<uint8_t>(value);
    f.mask[part] = 255;
    if (at >= text.size()) break;
    ++at;  // the separator
  }
  out = f;
  return true;
}

std::string Server::FilterText(const IPFilter& f) {
  std::string text;
  for (int part = 0; part < 4; ++part) {
    text += f.mask[part] == 255 ? std::to_string(f.value[part]) : "*";
    text += part < 3 ? "." : " ";
  }
  return text;
}

void Server::WriteIPBans() {
  std::string value;
  for (const IPFilter& f : ip_filters_) {
    if (f.free) continue;
    std::string entry = FilterText(f);
    if (value.size() + entry.size() >= kMaxCvarValue) {
      Print("g_banIPs overflowed at MAX_CVAR_VALUE_STRING\n");
      break;
    }
    value += entry;
  }
  cvars_.Force("g_banIPs", value);
}

void Server::AddIPFilter(const std::string& text) {
  IPFilter f;
  if (!ParseFilter(text, f)) return;
  IPFilter* slot = nullptr;
  for (IPFilter& existing : ip_filters_) {
    if (existing.free) {
      slot = &existing;
      break;
    }
  }
  if (!slot) {
    if (ip_filters_.size() >= kMaxFilters) {
      Print("IP filter list is full\n");
      return;
    }
    slot = &ip_filters_.emplace_back();
  }
  *slot = f;
  WriteIPBans();
}

void Server::ProcessIPBans() {
  ip_filters_.clear();
  const std::string value = cvars_.Value("g_banIPs");
  // The module only takes entries that a blank ends.
  size_t start = 0;
  while (start < value.size()) {
    size_t blank = value.find(' ', start);
    if (blank == std::string::npos) break;
    if (blank > start) AddIPFilter(value.substr(start, blank - start));
    start = blank + 1;
  }
}

void Server::CmdAddIP(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    Print("Usage:  addip <ip-mask>\n");
    return;
  }
  AddIPFilter(argv[1]);
}

void Server::CmdRemoveIP(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    Print("Usage:  removeip <ip-mask>\n");
    return;
  }
  IPFilter f;
  if (!ParseFilter(argv[1], f)) return;
  const char* stop = ModName() == "etmain" ? "." : "";
  for (IPFilter& existing : ip_filters_) {
    if (!existing.free && existing.value == f.value && existing.mask == f.mask) {
      existing.free = true;
      Printf("Removed%s\n", stop);
      WriteIPBans();
      return;
    }
  }
  Printf("Didn't find %s%s\n", argv[1].c_str(), stop);
}

bool Server::IPBanned(const std::string& address) const {
  if (address == "bot" || address == "localhost") return false;
  uint8_t in[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int part = 0; part < 4 && at < address.size(); ++part) {
    int value = 0;
    while (at < address.size() && std::isdigit(static_cast<unsigned char>(address[at]))) {
      value = value * 10 + (address[at] - '0');
      ++at;
    }
    in[part] = static_cast<uint8_t>(value);
    if (at >= address.size() || address[at] == ':') break;
    ++at;
  }
  bool matched = false;
  for (const IPFilter& f : ip_filters_) {
    if (f.free) continue;
    bool all = true;
    for (int part = 0; part < 4; ++part) all = all && (in[part] & f.mask[part]) == f.value[part];
    if (all) {
      matched = true;
      break;
    }
  }
  return matched == (cvars_.Int("g_filterBan") != 0);
}

}  // namespace etsim
