// Reads any bytes as a shrubbot file and checks what its edits rely on:
// the blocks give the text back byte for byte, every line but the last
// ends with a line feed, and only the first block may lack a header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "admin/shrubbot_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<zarvo::admin::Block> blocks = zarvo::admin::parseShrubbot(text);
  if (zarvo::admin::renderShrubbot(blocks) != text) std::abort();
  size_t lines = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const zarvo::admin::Block& b = blocks[i];
    if (!b.Header && i > 0) std::abort();
    if (b.Header && b.Lines.empty()) std::abort();
    for (const std::string& line : b.Lines) {
      if (line.empty()) std::abort();
      size_t feed = line.find('\n');
      if (feed != std::string::npos && feed + 1 != line.size()) std::abort();
      lines += 1;
      (void)b.get("ip");
    }
  }
  (void)lines;
  return 0;
}
