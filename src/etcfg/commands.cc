#include "etcfg/commands.h"

namespace zarvo::etcfg {

namespace {

// The word being built: `started` is true once a byte or a quoted run (even
// an empty one) belongs to it.
struct Word {
  std::string text;
  bool started = false;

  void add(char c) {
    text += c;
    started = true;
  }
  void endInto(Command& words) {
    if (started) words.push_back(std::move(text));
    text.clear();
    started = false;
  }
};

bool endsCommand(char c) { return c == '\n' || c == '\r' || c == ';'; }

}  // namespace

bool CommandReader::Next(Command& words) {
  words.clear();
  while (pos_ < text_.size() && words.empty()) scanCommand(words);
  return !words.empty();
}

// One pass of the state machine below ends at the first command break
// outside quotes (consumed) or at the end of the text. A quoted run and the
// two comment forms are consumed whole inside the loop; the byte after them
// is then looked at afresh, so a line feed that ends a quoted run or a "//"
// comment also ends the command.
void CommandReader::scanCommand(Command& words) {
  Word word;
  const size_t n = text_.size();
  while (pos_ < n) {
    const char c = text_[pos_];
    const char next = pos_ + 1 < n ? text_[pos_ + 1] : '\0';
    if (c == '"') {
      word.started = true;
      size_t end = text_.find_first_of("\"\n", pos_ + 1);
      if (end == std::string_view::npos) end = n;
      word.text.append(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end < n && text_[end] == '"' ? end + 1 : end;
    } else if (c == '/' && next == '/' && !(pos_ > 0 && text_[pos_ - 1] == ':')) {
      size_t end = text_.find('\n', pos_ + 2);
      pos_ = end == std::string_view::npos ? n : end;
    } else if (c == '/' && next == '*') {
      size_t end = text_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? n : end + 2;
    } else if (c == ' ' || c == '\t') {
      word.endInto(words);
      ++pos_;
    } else if (endsCommand(c)) {
      ++pos_;
      break;
    } else {
      word.add(c);
      ++pos_;
    }
  }
  word.endInto(words);
}

std::vector<Command> Commands(std::string_view text) {
  std::vector<Command> commands;
  CommandReader reader(text);
  Command words;
  while (reader.Next(words)) commands.push_back(std::move(words));
  return commands;
}

}  // namespace zarvo::etcfg
