// The command line: `zarvo <command> [arguments]`.
//
// `Main` dispatches to the commands and returns the exit status; the streams
// and the environment come in so that tests can drive every path.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "app/secrets.h"

namespace zarvo::app {

// The version text of this build.
inline constexpr std::string_view kVersion = ZARVO_VERSION;

// The usage text with the version in it.
std::string usage();

// What a command works with: its standard streams and the environment.
struct Io {
  std::ostream& out;
  std::ostream& err;
  Getenv getenv = processGetenv;
  // Standard input as a descriptor, not owned: passwd reads the password
  // from it and, when it is a terminal, turns the terminal's echo off through
  // it. 0 is the process's own.
  int in = 0;
};

// Runs `zarvo` with the arguments after the program name; returns the exit
// status (0, 1 or 2).
int Main(const std::vector<std::string>& args, const Io& io);

// The commands, given the arguments after their name.
int serve(const std::vector<std::string>& args, const Io& io);
int check(const std::vector<std::string>& args, const Io& io);
int passwd(const std::vector<std::string>& args, const Io& io);

}  // namespace zarvo::app
