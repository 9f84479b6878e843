#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"

int main(int argc, char** argv) {
  // A write to a game that has gone must fail, not end zarvo.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  zarvo::app::Io io{std::cout, std::cerr};
  int status = zarvo::app::Main(args, io);
  std::cout.flush();
  return status;
}
