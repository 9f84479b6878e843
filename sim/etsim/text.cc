/*
 * Cuts console text and process arguments into commands and words by the rules of the chosen
 * engine, and edits info strings and colour codes. CommandBuffer holds waiting text and hands it
 * out line by line, StartupCommands makes similar lines from the arguments, and Tokenize splits
 * one such line into words that JoinWords can put back together. Splitting lines and splitting
 * words are separate passes with separate comment rules, so a change in one does not carry over to
 * the other. The buffer's text is the one state kept between calls; the other functions work on
 * their arguments alone.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace etsim {

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf measures and uses up its argument list, so it gets a copy and the second
  // pass still has an unread one. A negative size, which is a formatting error, gives an empty
  // string.
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

std::string Trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  // Text made of blanks alone stops here, so the search from the end below is sure to find a byte.
  if (start == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(start, end - start + 1));
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLower(a) == ToLower(b);
}

namespace {

// The engines compare `char` (signed on x86) with ' ', so every byte above
// 127 counts as a blank wherever they do that.
bool SignedBlank(char c) { return static_cast<signed char>(c) <= ' '; }

// Tells whether a byte continues a word already begun. Byte 0xC3 is -61 as a signed char, so it
// ends a word for the stock engine, but it is 195 unsigned and stays in the word for ET: Legacy.
bool InWord(char c, Flavour flavour) {
  if (flavour == Flavour::kLegacy) return static_cast<unsigned char>(c) > ' ';
  return !SignedBlank(c);
}

bool At(std::string_view s, size_t i, char a, char b) {
  return i + 1 < s.size() && s[i] == a && s[i + 1] == b;
}

// "//" starts a comment unless a ":" stands right before it (URLs).
bool CommentStart(std::string_view s, size_t i) {
  return At(s, i, '/', '/') && (i == 0 || s[i - 1] != ':');
}

}  // namespace

std::vector<std::string> Tokenize(std::string_view line, Flavour flavour) {
  constexpr size_t kMaxWords = 1024;
  // The engines work on C strings, so nothing after a NUL byte is seen.
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = line.size();
  while (words.size() < kMaxWords) {
    // Blanks and comments between words.
    for (;;) {
      while (i < n && SignedBlank(line[i])) ++i;
      if (i >= n || CommentStart(line, i)) return words;
      if (!At(line, i, '/', '*')) break;
      size_t end = line.find("*/", i + 2);
      if (end == std::string_view::npos) return words;
      i = end + 2;
    }
    std::string word;
    // A quoted word may be empty and is still pushed, so `set a ""` gives three words. No comment
    // is looked for inside the quotes, and an unclosed quote runs to the end of the line.
    if (line[i] == '"') {
      ++i;
      while (i < n && line[i] != '"') word += line[i++];
      words.push_back(std::move(word));
      if (i >= n) return words;
      ++i;
      continue;
    }
    while (i < n && InWord(line[i], flavour)) {
      if (line[i] == '"' || CommentStart(line, i) || At(line, i, '/', '*')) break;
      word += line[i++];
    }
    words.push_back(std::move(word));
    if (i >= n) return words;
  }
  return words;
}

std::string JoinWords(const std::vector<std::string>& words, size_t first) {
  std::string out;
  for (size_t i = first; i < words.size(); ++i) {
    if (i > first) out += ' ';
    out += words[i];
  }
  return out;
}

// The capacity counts bytes waiting, not lines, and differs by engine. A refused Add or Insert
// leaves the waiting text as it was.
CommandBuffer::CommandBuffer(Flavour flavour)
    : flavour_(flavour), capacity_(flavour == Flavour::kStock ? 16384 : 131072) {}

bool CommandBuffer::Add(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // Add stops one byte short of the capacity, at 16383 for the stock engine, whereas Insert may
  // fill it completely with its newline counted.
  if (text_.size() + text.size() >= capacity_) return false;
  text_.append(text);
  return true;
}

bool CommandBuffer::Insert(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text_.size() + text.size() + 1 > capacity_) return false;
  // The added newline keeps the inserted text from running into the line that was waiting first.
  text_.insert(0, std::string(text) + "\n");
  return true;
}

std::optional<std::string> CommandBuffer::Next(bool& in_star_comment) {
  if (text_.empty()) return std::nullopt;
  const std::string& t = text_;
  size_t i = 0;
  // Counted afresh for each line: an odd count means the scan is inside quotes. A line break
  // outside a block comment ends the line even there, so an open quote cannot swallow the next
  // command.
  int quotes = 0;
  bool in_slash_comment = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') ++quotes;
    if (flavour_ == Flavour::kStock) {
      if (!(quotes & 1) && c == ';') break;
      if (c == '\n' || c == '\r') break;
      continue;
    }
    // ET: Legacy keeps comments together: no ";" split inside "//", no
    // line split inside "/* */", and a line ends right after "*/".
    if (!(quotes & 1)) {
      if (i + 1 < t.size()) {
        if (!in_star_comment && At(t, i, '/', '/')) {
          in_slash_comment = true;
        } else if (!in_slash_comment && At(t, i, '/', '*')) {
          in_star_comment = true;
        } else if (in_star_comment && At(t, i, '*', '/')) {
          in_star_comment = false;
          // Steps onto the "/" so that the erase below removes it too. The returned line therefore
          // ends in "*", and what follows the comment becomes a line of its own.
          ++i;
          break;
        }
      }
      if (!in_slash_comment && !in_star_comment && c == ';') break;
    }
    if (!in_star_comment && (c == '\n' || c == '\r')) break;
  }
  constexpr size_t kMaxLine = 1023;
  // Bytes past 1023 are dropped rather than kept for the next call, because the erase removes the
  // full line and its separator.
  std::string line = t.substr(0, i < kMaxLine ? i : kMaxLine);
  text_.erase(0, i < t.size() ? i + 1 : t.size());
  return line;
}

std::vector<std::string> StartupCommands(const std::vector<std::string>& args, Flavour flavour) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    bool quote = flavour == Flavour::kLegacy && args[i].find(' ') != std::string::npos;
    // The stock engine puts blanks between arguments and ET: Legacy puts one after each, so the
    // last ET: Legacy piece ends in a blank.
    if (flavour == Flavour::kStock && i > 0) joined += ' ';
    if (quote) joined += '"';
    joined += args[i];
    if (quote) joined += '"';
    if (flavour == Flavour::kLegacy) joined += ' ';
  }
  std::vector<std::string> lines(1);
  bool in_quotes = false;
  for (char c : joined) {
    if (c == '"') in_quotes = !in_quotes;
    // The separator itself is dropped. "+set a 1 +map oasis" starts with one, so the first piece
    // is empty and the next is "set a 1 ".
    bool split = c == '\n' || (c == '+' && (flavour == Flavour::kStock || !in_quotes)) ||
                 (flavour == Flavour::kLegacy && c == '\r');
    if (split) {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// In "^^1" the first caret is no code, since another caret follows, but the second one is.
// StripColors thus leaves a single "^".
bool IsColorCode(std::string_view text, size_t i) {
  return i + 1 < text.size() && text[i] == '^' && text[i + 1] != '^' && text[i + 1] != '\0';
}

size_t ColorBytes(std::string_view text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsColorCode(text, i)) {
      bytes += 2;
      ++i;
    }
  }
  return bytes;
}

std::string StripColors(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsColorCode(text, i)) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

namespace {

// Removes the pair of `key` (compared exactly) from an info string.
void InfoRemove(std::string& info, std::string_view key) {
  size_t pos = 0;
  while (pos < info.size()) {
    size_t start = pos;
    // The leading backslash is optional on the first pair. `start` stays before it, so erasing a
    // pair takes its backslash along and the rest stays well formed.
    if (info[pos] == '\\') ++pos;
    size_t key_end = info.find('\\', pos);
    if (key_end == std::string::npos) return;
    size_t value_end = info.find('\\', key_end + 1);
    if (value_end == std::string::npos) value_end = info.size();
    if (std::string_view(info).substr(pos, key_end - pos) == key) {
      info.erase(start, value_end - start);
      return;
    }
    pos = value_end;
  }
}

}  // namespace

void InfoSet(std::string& info, std::string_view key, std::string_view value, size_t limit,
             std::string* warning) {
  auto holds = [&](char c) {
    return key.find(c) != std::string_view::npos || value.find(c) != std::string_view::npos;
  };
  // These three bytes would break the pair format or the command line that carries it. The checks
  // run before anything is removed, and the first one that matches chooses the message.
  if (holds('\\')) {
    if (warning) *warning = "Can't use keys or values with a \\\n";
    return;
  }
  if (holds(';')) {
    if (warning) *warning = "Can't use keys or values with a semicolon\n";
    return;
  }
  if (holds('"')) {
    if (warning) *warning = "Can't use keys or values with a \"\n";
    return;
  }
  InfoRemove(info, key);
  if (value.empty()) return;
  std::string pair = "\\" + std::string(key) + "\\" + std::string(value);
  // The result must stay below the limit, so with 1024 it has at most 1023 bytes.
  if (info.size() + pair.size() >= limit) {
    if (warning) *warning = "Info string length exceeded\n";
    return;
  }
  info += pair;
}

std::vector<std::pair<std::string, std::string>> InfoPairs(std::string_view info) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = 0;
  while (pos < info.size()) {
    if (info[pos] == '\\') ++pos;
    size_t key_end = info.find('\\', pos);
    // A trailing key without a value is ignored, while a key followed by a backslash and nothing
    // more gives an empty value.
    if (key_end == std::string_view::npos) break;
    size_t value_end = info.find('\\', key_end + 1);
    if (value_end == std::string_view::npos) value_end = info.size();
    pairs.emplace_back(info.substr(pos, key_end - pos),
                       info.substr(key_end + 1, value_end - key_end - 1));
    pos = value_end;
  }
  return pairs;
}

std::string InfoGet(std::string_view info, std::string_view key) {
  // The first pair with the key wins, and the comparison is case-sensitive.
  for (auto& [k, v] : InfoPairs(info)) {
    if (k == key) return v;
  }
  return "";
}

// The copy supplies the terminating NUL that atoi needs and a string_view does not promise.
int AtoI(std::string_view text) { return std::atoi(std::string(text).c_str()); }

double AtoF(std::string_view text) { return std::atof(std::string(text).c_str()); }

}  // namespace etsim
