// The Lua API of the mods that have one (No Quarter, ET: Legacy's legacy):
// which modules the game loads at each game start and its `lua_status`
// command. etsim runs no Lua: a module that passes the checks is listed as
// loaded, and nothing it would do happens.
#include <cstdint>
#include <cstdio>

#include "server.h"

namespace etsim {

namespace {

// At most this many modules run at once; bigger files are ignored.
constexpr size_t kMaxLuaModules = 16;
constexpr size_t kMaxLuaFileBytes = 1024 * 1024;

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The SHA-1 digest of `data` in upper-case hexadecimal, as the mods write
// module signatures.
std::string Sha1Hex(std::string_view data) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::string message(data);
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  message += static_cast<char>(0x80);
  while (message.size() % 64 != 56) message += '\0';
  for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>(bits >> shift);
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + 4 * i);
      w[i] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
             static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::string hex;
  char digits[9];
  for (uint32_t word : h) {
    std::snprintf(digits, sizeof digits, "%08X", word);
    hex += digits;
  }
  return hex;
}

// The names in a lua_modules value: separated by blanks, commas or
// semicolons.
std::vector<std::string> ModuleNames(const std::string& list) {
  std::vector<std::string> names;
  std::string name;
  for (char c : list + " ") {
    if (c == ' ' || c == ',' || c == ';') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

}  // namespace

std::string LuaSignature(std::string_view data) { return Sha1Hex(data); }

bool Server::HasLua() const { return ModName() == "nq" || ModName() == "legacy"; }

// G_LuaInit: every module listed in lua_modules, found along the search
// path, whose signature lua_allowedModules holds (an empty list allows
// every module; the signature is looked for as a plain substring).
void Server::LuaInit() {
  lua_loaded_.clear();
  const std::string allowed = cvars_.Value("lua_allowedModules");
  for (const std::string& name : ModuleNames(cvars_.Value("lua_modules"))) {
    if (lua_loaded_.size() >= kMaxLuaModules) {
      Printf("Lua API: too many lua files specified, only the first %zu have been loaded\n",
             kMaxLuaModules);
      return;
    }
    std::optional<std::string> path = FindFile(name);
    std::optional<std::string> code = path ? ReadTextFile(*path) : std::nullopt;
    if (!code) {
      Printf("Lua API: can not open file %s\n", name.c_str());
      continue;
    }
    if (code->size() > kMaxLuaFileBytes) {
      Printf("Lua API: ignoring file %s (too big)\n", name.c_str());
      continue;
    }
    std::string signature = Sha1Hex(*code);
    if (!allowed.empty() && allowed.find(signature) == std::string::npos) {
      Printf("Lua API: Lua module [%s] [%s] disallowed by ACL\n", name.c_str(), signature.c_str());
      continue;
    }
    Printf("Lua API: Loading %s\n", name.c_str());
    lua_loaded_.push_back(LuaModule{name, signature});
  }
}

void Server::CmdLuaStatus() {
  if (lua_loaded_.empty()) {
    Print("Lua API: no scripts loaded.\n");
    return;
  }
  if (lua_loaded_.size() == 1) {
    Print("Lua API: showing lua information ( 1 module loaded )\n");
  } else {
    Printf("Lua API: showing lua information ( %zu modules loaded )\n", lua_loaded_.size());
  }
  const char* rule =
      "-- ------------------------ ---------------------------------------- "
      "------------------------\n";
  Printf("%-2s %-24s %-40s %-24s\n", "VM", "Modname", "Signature", "Filename");
  Print(rule);
  for (size_t vm = 0; vm < lua_loaded_.size(); ++vm) {
    // No Lua runs, so no module registers a name.
    Printf("%2zu %-24s %-40s %-24s\n", vm, "", lua_loaded_[vm].signature.c_str(),
           lua_loaded_[vm].file.c_str());
  }
  Print(rule);
}

}  // namespace etsim
