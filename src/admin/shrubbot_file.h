// The shrubbot file as the program reads and edits it: a text of blocks,
// each a header line ("[admin]", "[level]", "[ban]", "[command]") and the
// key-value lines under it. Every line is kept as it stands, so that
// writing the blocks back gives the file byte for byte except the lines an
// edit changed. Private to the admin component.
//
//   Result<std::vector<Block>> blocks = readShrubbot(path);
//   for (Block& b : *blocks) if (b.Kind == "admin") b.set("level", "5");
//   Status s = writeFile(path, renderShrubbot(*blocks));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo::admin {

// One block of the file.
struct Block {
  // The text between the brackets of the header, in lower case (not
  // trimmed); empty for the lines before the first header.
  std::string Kind;
  // Whether Lines[0] is the header line (false only for the lines before
  // the first header).
  bool Header = false;
  // The lines as they stand, each with its line feed; only the file's last
  // line may lack one.
  std::vector<std::string> Lines;

  // The value of the first key-value line whose key equals `key` ignoring
  // ASCII case; empty when none. A key-value line is a line other than the
  // header that holds "=": the key is the text before the first "=", the
  // value the text after it, both trimmed.
  std::string get(std::string_view key) const;

  // Replaces the first key-value line of `key` with keyValueLine(key,
  // value); without one, inserts that line right after the last line of
  // the block that holds an "=" (right after the header when none does),
  // giving the line before it a line feed when it lacks one.
  // Precondition: key and value hold no line feed.
  void set(std::string_view key, std::string_view value);

  // Ends the block with an empty line: gives its last line a line feed
  // when it lacks one, then appends "\n" unless that line is blank.
  // Nothing for a block without lines.
  void blankLine();
};

// "%-8s= %s\n": the key padded with blanks to 8 characters, "= ", the
// value and a line feed.
std::string keyValueLine(std::string_view key, std::string_view value);

// The blocks of a file's text. The first block holds the lines before the
// first header (possibly none); a header is a line that, trimmed, begins
// with "[" and ends with "]". Never fails.
std::vector<Block> parseShrubbot(std::string_view text);

// The text of the blocks: every line of every block, in order.
std::string renderShrubbot(const std::vector<Block>& blocks);

// The blocks of the file at `path`; none for a missing file. Errors: the
// read error ("open <path>: ...", "read <path>: ...").
[[nodiscard]] Result<std::vector<Block>> readShrubbot(const std::string& path);

// writeFile, but a missing file is created (mode 0644, as the mod creates
// it on its first ban): its folder must exist.
[[nodiscard]] Status writeShrubbot(const std::string& path, std::string_view bytes);

}  // namespace zarvo::admin
