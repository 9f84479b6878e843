/*
 * Cleans or checks free text by one shared byte test, and builds the command that carries it in
 * quotes.
 */
#include "control/text.h"

#include <fmt/format.h>

#include "base/text.h"

namespace zarvo::control {
namespace {

// A byte that could split a console command or end a quoted value.
bool unsafe(char c) {
  // Where plain char is signed, bytes from 128 up are negative; without the cast they would count
  // as below 32 and "é" would be refused.
  unsigned char u = static_cast<unsigned char>(c);
  return u < 32 || u == 127 || c == '"' || c == ';' || c == '\\';
}

}  // namespace

std::string safeText(std::string_view text, size_t max) {
  std::string cleaned = toValidUTF8(text);
  for (char& c : cleaned) {
    if (unsafe(c)) c = ' ';
  }
  std::string joined;
  for (std::string_view word : fields(cleaned)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // Cutting comes last, so a blank can end the result: "one two" cut at 4 gives "one ".
  return std::string(cutCodePoints(joined, max));
}

bool validText(std::string_view text, size_t max) {
  for (char c : text) {
    if (unsafe(c)) return false;
  }
  return countCodePoints(text) <= max;
}

std::string setCommand(std::string_view name, std::string_view value) {
  return fmt::format("set {} \"{}\"", name, value);
}

}  // namespace zarvo::control
