// Takes any bytes as a request target: the clean form of its path is clean
// and stable, escaping a path gives it back once decoded and leaves no byte
// a header may not hold, and reading the query never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "api/urls.h"

namespace {

bool headerSafe(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '\\') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  zarvo::api::Target parts = zarvo::api::splitTarget(target);
  if (parts.path.size() + parts.query.size() > target.size()) std::abort();

  std::string path = "/" + std::string(parts.path);
  std::string clean = zarvo::api::cleanPath(path);
  if (clean.empty() || clean[0] != '/') std::abort();
  if (clean.find("//") != std::string::npos) std::abort();
  if (clean.find("/./") != std::string::npos || clean.find("/../") != std::string::npos)
    std::abort();
  if (clean.ends_with("/.") || clean.ends_with("/..")) std::abort();
  if (zarvo::api::cleanPath(clean) != clean) std::abort();

  std::string escaped = zarvo::api::escapePath(target);
  if (!headerSafe(escaped)) std::abort();
  std::optional<std::string> back = zarvo::api::percentDecode(escaped, false);
  if (!back || *back != target) std::abort();
  if (!headerSafe(zarvo::api::escapeQuery(parts.query))) std::abort();

  (void)zarvo::api::queryValue(parts.query, "ordering");
  (void)zarvo::api::percentDecode(parts.query, true);
  return 0;
}
