// Takes any bytes as header lines ("Name: value", one a line) and reads the
// request's framing: it never fails but with its error, and a framing it
// accepts is one a second parser could not read otherwise: one length or
// chunked, never both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<zarvo::httpserver::Header> headers;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back(zarvo::httpserver::Header{std::string(line.substr(0, colon)),
                                                std::string(line.substr(colon + 1))});
  }
  zarvo::Result<zarvo::httpserver::Framing> framing = zarvo::httpserver::readFraming(headers);
  if (!framing) {
    if (!framing.error().message().starts_with("bad request framing")) std::abort();
    return 0;
  }
  if (framing->chunked && framing->length) std::abort();
  return 0;
}
