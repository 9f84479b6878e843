/*
 * Turns command-line arguments into values stored in variables the caller owns. Registration goes
 * through add, which records a typed pointer and the text of the current value as the default.
 * parse then calls parseOne for one flag at a time, which looks the name up, picks the value and
 * hands it to setValue, where the overload of assign for the variable's type converts it. An empty
 * reason string means success through this whole chain. Flags must be registered before parse,
 * because an unknown name ends parsing with an error.
 */
#include "base/flags.h"

#include <fmt/format.h>

#include <cassert>
#include <charconv>
#include <limits>

namespace zarvo {

namespace {

// Reads a decimal integer with an optional sign into `out`; returns "", or
// the reason the text is refused.
template <typename T>
std::string parseInteger(std::string_view text, T& out) {
  std::string_view digits = text;
  // from_chars accepts a minus sign but no plus, so the plus is removed here. The next check keeps
  // "+-1" from then being read as -1.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return "parse error";
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Tested before the trailing text, so "99999999999999999999x" is reported as out of range rather
  // than as a parse error.
  if (ec == std::errc::result_out_of_range) return "value out of range";
  // end must reach the end of the text: "1.5" stops at the point after reading 1 and is refused.
  // Empty text, or a lone "+", has no digits and fails through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return "parse error";
  // For int this refuses 3000000000, which fits the 64-bit value; for int64_t it is never true.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    return "value out of range";
  }
  out = static_cast<T>(value);
  return "";
}

bool parseBool(std::string_view text, bool& out) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) {
      out = true;
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) {
      out = false;
      return true;
    }
  }
  return false;
}

// Each assign stores a flag's value in its variable and returns "", or
// returns the reason the value is refused and leaves the variable alone.
std::string assign(std::string* v, std::string_view value) {
  *v = value;
  return "";
}
std::string assign(int* v, std::string_view value) { return parseInteger(value, *v); }
std::string assign(int64_t* v, std::string_view value) { return parseInteger(value, *v); }
std::string assign(bool* v, std::string_view value) {
  return parseBool(value, *v) ? "" : "parse error";
}
std::string assign(Duration* v, std::string_view value) {
  Result<Duration> d = parseDuration(value);
  if (!d) return d.error().message();
  *v = *d;
  return "";
}
std::string assign(std::vector<std::string>* v, std::string_view value) {
  v->emplace_back(value);
  return "";
}

// The default as the listing shows it; "" for an empty, zero or false one.
std::string defaultText(const std::string* v) {
  return v->empty() ? std::string() : fmt::format("{:?}", *v);
}
std::string defaultText(const int* v) { return *v == 0 ? std::string() : std::to_string(*v); }
std::string defaultText(const int64_t* v) { return *v == 0 ? std::string() : std::to_string(*v); }
std::string defaultText(const bool* v) { return *v ? "true" : ""; }
std::string defaultText(const Duration* v) {
  return v->count() == 0 ? std::string() : formatDuration(*v);
}
std::string defaultText(const std::vector<std::string>* v) {
  return fmt::format("{}", fmt::join(*v, ","));
}

// The word after the flag's name in the listing; booleans have none.
const char* typeName(const std::string*) { return " string"; }
const char* typeName(const int*) { return " int"; }
const char* typeName(const int64_t*) { return " int"; }
const char* typeName(const bool*) { return ""; }
const char* typeName(const Duration*) { return " duration"; }
const char* typeName(const std::vector<std::string>*) { return " value"; }

}  // namespace

// header_ is formatted from name_ because the parameter has been moved from by then; this needs
// name_ declared before header_ in the class.
FlagSet::FlagSet(std::string name, std::ostream& out)
    : name_(std::move(name)), out_(out), header_(fmt::format("Usage of {}:\n", name_)) {}

void FlagSet::add(std::string_view name, Target target, std::string_view help) {
  // parseOne strips leading dashes and cuts the name at the first '=', so a name breaking these
  // rules could not be matched on the command line.
  assert(!name.empty() && name[0] != '-' && name.find('=') == std::string_view::npos);
  assert(!index_.contains(name) && "flag registered twice");
  // Taken now, before parse can change the variable, so the listing keeps showing the default.
  std::string default_text = std::visit([](auto* v) { return defaultText(v); }, target);
  // The size before push_back is the new flag's position. A position stays valid when flags_
  // reallocates, where a pointer would not.
  index_.emplace(std::string(name), flags_.size());
  flags_.push_back(Flag{std::string(name), std::string(help), target, std::move(default_text)});
}

void FlagSet::text(std::string_view name, std::string* value, std::string_view help) {
  add(name, value, help);
}
void FlagSet::integer(std::string_view name, int* value, std::string_view help) {
  add(name, value, help);
}
void FlagSet::integer(std::string_view name, int64_t* value, std::string_view help) {
  add(name, value, help);
}
void FlagSet::boolean(std::string_view name, bool* value, std::string_view help) {
  add(name, value, help);
}
void FlagSet::duration(std::string_view name, Duration* value, std::string_view help) {
  add(name, value, help);
}
void FlagSet::list(std::string_view name, std::vector<std::string>* values, std::string_view help) {
  add(name, values, help);
}

bool FlagSet::isSet(std::string_view name) const { return given_.contains(name); }

// Stores `value` in the flag's variable; returns the error to print, or ""
// when it was set. A bad value leaves the variable as it was.
std::string FlagSet::setValue(Flag& flag, std::string_view value) {
  auto* list = std::get_if<std::vector<std::string>*>(&flag.target);
  // parseOne adds the name to given_ only after this returns, so the first occurrence still finds
  // it absent and drops the defaults; later ones append. With defaults a and b, "-master c
  // -master=d" leaves c and d.
  if (list != nullptr && !given_.contains(flag.name)) (*list)->clear();
  std::string why = std::visit([&](auto* v) { return assign(v, value); }, flag.target);
  if (why.empty()) return why;
  if (std::holds_alternative<bool*>(flag.target)) {
    return fmt::format("invalid boolean value {:?} for -{}: {}", value, flag.name, why);
  }
  return fmt::format("invalid value {:?} for flag -{}: {}", value, flag.name, why);
}

// Reads the flag at arguments[i] and its value, moving i past them. kStop
// leaves i at the first extra argument ("--" itself is skipped).
FlagSet::Step FlagSet::parseOne(const std::vector<std::string>& arguments, size_t& i,
                                std::string& error) {
  const std::string& arg = arguments[i];
  // An empty argument, "-" and a plain word stop parsing with i unmoved, so they become the first
  // extra argument.
  if (arg.size() < 2 || arg[0] != '-') return Step::kStop;
  std::string_view body(arg);
  body.remove_prefix(1);
  if (body.starts_with('-')) {
    body.remove_prefix(1);
    if (body.empty()) {
      ++i;
      return Step::kStop;
    }
  }
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    error = "bad flag syntax: " + arg;
    return Step::kError;
  }
  ++i;
  size_t eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  auto found = index_.find(name);
  if (found == index_.end()) {
    // Reached only when no such flag is registered, so a command can define its own "h" or "help".
    if (name == "h" || name == "help") return Step::kHelp;
    error = fmt::format("flag provided but not defined: -{}", name);
    return Step::kError;
  }
  Flag& flag = flags_[found->second];
  std::string_view value;
  if (eq != std::string_view::npos) {
    // Only the first '=' splits: "-set=b=x=2" gives "b=x=2", and "-ip=" gives an empty value.
    value = body.substr(eq + 1);
  } else if (std::holds_alternative<bool*>(flag.target)) {
    value = "true";
  } else if (i < arguments.size()) {
    // Taken whatever it looks like, so "-port -5" reads -5 and a "--" here is a value, not the end
    // of the flags.
    value = arguments[i++];
  } else {
    error = fmt::format("flag needs an argument: -{}", name);
    return Step::kError;
  }
  error = setValue(flag, value);
  if (!error.empty()) return Step::kError;
  given_.insert(flag.name);
  return Step::kFlag;
}

FlagParse FlagSet::parse(const std::vector<std::string>& arguments) {
  size_t i = 0;
  std::string error;
  while (i < arguments.size()) {
    Step step = parseOne(arguments, i, error);
    if (step == Step::kStop) break;
    if (step == Step::kHelp) {
      printUsage();
      return FlagParse{FlagParse::Kind::kHelp, ""};
    }
    if (step == Step::kError) {
      out_ << error << '\n';
      printUsage();
      return FlagParse{FlagParse::Kind::kError, error};
    }
  }
  // Reached only on success; after help or an error args() stays empty, while flags set before
  // that point keep their new values.
  args_.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  return FlagParse{};
}

std::string FlagSet::listing() const {
  std::string out;
  for (const Flag& flag : flags_) {
    const char* type = std::visit([](auto* v) { return typeName(v); }, flag.target);
    out += fmt::format("  -{}{}\n\t", flag.name, type);
    for (char c : flag.help) out += c == '\n' ? std::string("\n\t") : std::string(1, c);
    if (!flag.default_text.empty()) out += fmt::format(" (default {})", flag.default_text);
    out += '\n';
  }
  return out;
}

void FlagSet::printUsage() const { out_ << header_ << listing() << std::flush; }

}  // namespace zarvo
