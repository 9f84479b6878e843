// Text rules of the game engines: how a console line is cut into words, how
// the command buffer is cut into lines, how the command line becomes
// startup commands, colour codes and info strings.
//
// These reproduce the engines' own rules, quirks included (a "//" comment
// inside a word, bytes above 127 treated as blanks by the stock engine, "+"
// splitting the command line), because zarvo must cope with exactly those.
//
//   auto words = etsim::Tokenize("set sv_hostname \"My Server\" // note");
//   // words == {"set", "sv_hostname", "My Server"}
#ifndef ETSIM_TEXT_H_
#define ETSIM_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace etsim {

// Which engine is simulated: the stock 2.60b `etded` or ET: Legacy's `etlded`.
enum class Flavour { kStock, kLegacy };

// printf into a std::string.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string ToLower(std::string_view text);
// `text` without the blanks, tabs and line ends at either end.
std::string Trim(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Splits one command line into words (Cmd_TokenizeString): blanks and control
// bytes separate words, "..." is one word up to the next quote, a quote also
// ends an unquoted word, "//" ends the line unless it follows a ":" inside a
// word, "/* */" is skipped. The stock engine reads bytes above 127 as blanks;
// ET: Legacy keeps them inside a word but still skips them before one.
std::vector<std::string> Tokenize(std::string_view line, Flavour flavour);

// Words first..end joined by single blanks (Cmd_ArgsFrom).
std::string JoinWords(const std::vector<std::string>& words, size_t first);

// The engine's command buffer (Cbuf): text waits here until it is cut into
// command lines at "\n", "\r" and unquoted ";". ET: Legacy also keeps
// comments on one line ("//" up to the line end, "/* */" across lines).
class CommandBuffer {
 public:
  explicit CommandBuffer(Flavour flavour);

  // Appends text at the end; refused with false when the buffer would overflow.
  bool Add(std::string_view text);
  // Puts text and a newline in front of what is waiting (exec, vstr).
  bool Insert(std::string_view text);
  // Takes the next command line, or nothing when the buffer is empty.
  // `in_star_comment` carries ET: Legacy's comment state between the lines
  // of one pass; callers start each pass with it false.
  std::optional<std::string> Next(bool& in_star_comment);
  bool Empty() const { return text_.empty(); }
  void Clear() { text_.clear(); }

 private:
  Flavour flavour_;
  size_t capacity_;
  std::string text_;
};

// The startup commands of a command line: the arguments are joined with
// blanks (ET: Legacy quotes those holding a blank) and cut at every "+" (the
// stock engine even inside quotes) and at line breaks. The first piece, the
// words before any "+", is a command like the others.
std::vector<std::string> StartupCommands(const std::vector<std::string>& args, Flavour flavour);

// True when text[i] starts a colour code: "^" followed by a byte other than "^"
// and NUL.
bool IsColorCode(std::string_view text, size_t i);
// Bytes of `text` that are part of colour codes.
size_t ColorBytes(std::string_view text);
std::string StripColors(std::string_view text);

// Sets key to value in an info string the engines' way (Info_SetValueForKey):
// the old pair is removed and the new one appended; an empty value only
// removes. Refused (info unchanged) with a console message in *warning when
// key or value holds "\", ";" or a double quote, or when the result would
// reach `limit` bytes.
void InfoSet(std::string& info, std::string_view key, std::string_view value, size_t limit,
             std::string* warning);
// The value of key in an info string, empty when missing.
std::string InfoGet(std::string_view info, std::string_view key);
// The key/value pairs of an info string, in order.
std::vector<std::pair<std::string, std::string>> InfoPairs(std::string_view info);

// Numbers read the way atoi/atof do: leading blanks, a sign, digits,
// anything after ignored; no digits gives 0.
int AtoI(std::string_view text);
double AtoF(std::string_view text);

}  // namespace etsim

#endif  // ETSIM_TEXT_H_
