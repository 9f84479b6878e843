// Command-line flag sets.
//
// A FlagSet is named after its command and binds flags to the caller's
// variables; the value a variable holds when its flag is registered is the
// flag's default.
//
//   FlagSet flags("serve", std::cerr);
//   flags.text("et-base", &opts.Base, "fs_basepath: the engine binary and etmain");
//   flags.integer("port", &opts.Port, "net_port");
//   flags.list("set", &sets, "cvar=value applied after --config, repeatable");
//   FlagParse parsed = flags.parse(args);
//   if (!parsed.ok()) return parsed.exitStatus();  // 0 after -h, 2 after an error
//   launch(flags.args());                          // what followed the flags
//
// Syntax: a flag is "-name" or "--name", its value after "=" ("-port=1") or
// as the next argument ("--port 1"). A boolean flag alone means true and
// takes a value only after "=" ("-punkbuster=false"). Parsing stops at "--"
// (dropped) or at the first argument that is not a flag ("-" alone is not a
// flag); the rest are the extra arguments. "-h", "-help" and "--help" print
// the usage; an unknown flag, a missing value or a bad value prints the error
// and the usage. Either way parsing stops and nothing is set after that
// point.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"

namespace zarvo {

// What FlagSet::parse found.
struct FlagParse {
  enum class Kind { kOk, kHelp, kError };
  Kind kind = Kind::kOk;
  // For kError, the error as printed: "flag provided but not defined: -x".
  std::string error;

  bool ok() const { return kind == Kind::kOk; }
  // The exit status of a command whose parsing did not succeed: 0 after help,
  // 2 after an error.
  int exitStatus() const { return kind == Kind::kHelp ? 0 : 2; }
};

class FlagSet {
 public:
  // `out` receives the usage and the errors (standard error in the program);
  // it must outlive the set.
  FlagSet(std::string name, std::ostream& out);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registration. Each binds a flag to `*value`, which must outlive the set;
  // `help` is the flag's line in the listing. Preconditions: the name is not
  // empty, does not start with '-', holds no '=' and is not registered yet.

  // Any text.
  void text(std::string_view name, std::string* value, std::string_view help);
  // A decimal integer with an optional sign, within the variable's range.
  void integer(std::string_view name, int* value, std::string_view help);
  void integer(std::string_view name, int64_t* value, std::string_view help);
  // true for "1", "t", "T", "true", "TRUE", "True"; false for "0", "f", "F",
  // "false", "FALSE", "False".
  void boolean(std::string_view name, bool* value, std::string_view help);
  // A duration as parseDuration reads it ("90s", "1h30m").
  void duration(std::string_view name, Duration* value, std::string_view help);
  // Repeatable: each occurrence appends its value. The first occurrence on
  // the command line replaces the default values.
  void list(std::string_view name, std::vector<std::string>* values, std::string_view help);

  // Parses the arguments that follow the command name, setting the bound
  // variables. On help or an error prints to `out` (the error on a line of
  // its own, then the usage) and returns that outcome. Call once.
  FlagParse parse(const std::vector<std::string>& arguments);

  // The arguments left after the flags.
  const std::vector<std::string>& args() const { return args_; }
  // Whether the flag was given on the command line.
  bool isSet(std::string_view name) const;
  const std::string& name() const { return name_; }

  // Replaces the line "Usage of <name>:\n" that the usage starts with; the
  // header should end with a line feed.
  void setUsageHeader(std::string header) { header_ = std::move(header); }
  // Writes the usage header and the listing to `out`.
  void printUsage() const;
  // The listing: every flag in registration order as "  -name type", then its
  // help on the next line after a tab, with " (default ...)" when the default
  // is not empty, zero or false. Texts are shown in quotes, lists joined with
  // ",", durations as formatDuration writes them.
  std::string listing() const;

 private:
  using Target =
      std::variant<std::string*, int*, int64_t*, bool*, Duration*, std::vector<std::string>*>;
  struct Flag {
    std::string name;
    std::string help;
    Target target;
    std::string default_text;  // empty: not shown
  };

  enum class Step { kFlag, kStop, kHelp, kError };
  Step parseOne(const std::vector<std::string>& arguments, size_t& i, std::string& error);
  std::string setValue(Flag& flag, std::string_view value);
  void add(std::string_view name, Target target, std::string_view help);

  std::string name_;
  std::ostream& out_;
  std::string header_;
  std::vector<Flag> flags_;                           // registration order
  std::map<std::string, size_t, std::less<>> index_;  // name -> position in flags_
  std::set<std::string, std::less<>> given_;          // names seen on the command line
  std::vector<std::string> args_;
};

}  // namespace zarvo
