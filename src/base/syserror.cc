#include "base/syserror.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace zarvo {

std::string errnoText(int errnum) {
  // strerrordesc_np, unlike strerror, uses no shared buffer.
  const char* desc = strerrordesc_np(errnum);
  if (desc == nullptr) return fmt::format("errno {}", errnum);
  std::string text(desc);
  // "No such file or directory" -> "no such file or directory", but keep
  // words that are capitalised as a whole ("RPC struct is bad").
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error errnoError(int errnum, std::string_view op) {
  std::string message = fmt::format("{}: {}", op, errnoText(errnum));
  if (errnum == ENOENT) return Error(ErrNotExist, std::move(message));
  return Error(std::move(message));
}

}  // namespace zarvo
