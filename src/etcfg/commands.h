// The game engine's console command rules: how a configuration file (or any
// console text) splits into commands and each command into words.
//
// The configuration reader (config.h) runs files through it, and the kept
// configuration file is read with it too. It never fails: any text gives
// some list of commands, in time linear in the text's length.
//
//   for (const Command& cmd : Commands("set a 1; set b \"x y\" // note\n"))
//     ...  // {"set", "a", "1"}, then {"set", "b", "x y"}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::etcfg {

// One console command: its words, at least one.
using Command = std::vector<std::string>;

// Reads commands one at a time from a text, so that a large file never has
// all its words in memory at once. The text must outlive the reader.
//
// Rules, scanning left to right:
//   - `"` starts a quoted run: everything up to the next `"` or line feed (or
//     the end) joins the current word, which exists even when the run is
//     empty; the closing `"` is consumed, a line feed is handled as below.
//   - outside quotes, `//` skips to the next line feed, except directly after
//     a `:` in a word (so an unquoted http://host/et stays one word, as in
//     the engines); `/*` skips past the next `*/` (or to the end), joining
//     the parts of a word around it.
//   - blank and tab end the current word; line feed, carriage return and
//     `;` end the word and the command. Empty commands are dropped.
//   - every other byte belongs to the current word.
class CommandReader {
 public:
  explicit CommandReader(std::string_view text) : text_(text) {}

  // Stores the next command in `words` (cleared first) and returns true, or
  // returns false at the end of the text.
  bool Next(Command& words);

 private:
  // Scans from pos_ to the end of one command; words holds its words.
  void scanCommand(Command& words);

  std::string_view text_;
  size_t pos_ = 0;
};

// Every command of the text, in order.
std::vector<Command> Commands(std::string_view text);

}  // namespace zarvo::etcfg
