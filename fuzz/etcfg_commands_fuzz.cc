// Splits any bytes into console commands and checks what must hold for
// every text: commands are never empty, no word holds a double quote or a
// line feed, words never hold more bytes than the text, and writing every
// word back in quotes, one command a line, reads back as the same commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "etcfg/commands.h"

namespace {

std::string quoteAll(const std::vector<zarvo::etcfg::Command>& commands) {
  std::string text;
  for (const zarvo::etcfg::Command& words : commands) {
    for (const std::string& word : words) text += "\"" + word + "\" ";
    text += "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<zarvo::etcfg::Command> commands = zarvo::etcfg::Commands(text);
  size_t bytes = 0;
  for (const zarvo::etcfg::Command& words : commands) {
    if (words.empty()) std::abort();
    for (const std::string& word : words) {
      if (word.find_first_of("\"\n") != std::string::npos) std::abort();
      bytes += word.size();
    }
  }
  if (bytes > size) std::abort();
  if (zarvo::etcfg::Commands(quoteAll(commands)) != commands) std::abort();
  return 0;
}
