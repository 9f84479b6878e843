// A simulated server on a FakeHost with an installation of its own in a
// temporary folder, and short ways to talk to it.
//
//   Sim sim(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"});
//   std::string answer = sim.Rcon("pw", "status");
#ifndef ETSIM_TESTING_SIM_FIXTURE_H_
#define ETSIM_TESTING_SIM_FIXTURE_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server.h"
#include "testing/fake_host.h"

namespace etsim {

class Sim {
 public:
  // Starts a server whose base and home folders are fresh temporary ones;
  // `args` come after the base/home/net arguments. Files may be written
  // first with `files` (paths relative to the temporary root).
  Sim(Flavour flavour, std::vector<std::string> args,
      std::vector<std::pair<std::string, std::string>> files = {})
      : flavour_(flavour) {
    char pattern[] = "/tmp/etsim-test-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const auto& [path, text] : files) Write(path, text);
    std::vector<std::string> all = {"+set", "fs_basepath",   root_ + "/base",
                                    "+set", "fs_homepath",   root_ + "/home",
                                    "+set", "dedicated",     "1",
                                    "+set", "net_ip",        "127.0.0.1",
                                    "+set", "net_port",      "27960",
                                    "+set", "com_ansiColor", "0"};
    all.insert(all.end(), args.begin(), args.end());
    Restart(all);
  }
  ~Sim() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A new server process on the same folders.
  void Restart(std::vector<std::string> args) {
    args_ = args;
    host = FakeHost();
    server = std::make_unique<Server>(flavour_, host, args, root_ + "/base");
    server->Start();
  }
  void Restart() { Restart(args_); }

  void Write(const std::string& path, const std::string& text) {
    std::filesystem::path full = root_ + "/" + path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
  }
  const std::string& root() const { return root_; }

  // Lets `count` frames of 50 ms pass.
  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      host.now += Server::kFrameMs;
      server->RunTimers();
      server->Frame();
    }
  }
  // A console line written to standard input, with its newline, then a frame.
  void Input(const std::string& line) {
    server->ConsoleInput(line + "\n");
    Frames(1);
  }
  // Sends a datagram; returns the payloads (prefix removed) sent in answer.
  std::vector<std::string> Send(const std::string& bytes, Address from = client) {
    size_t before = host.sent.size();
    server->Packet(from, bytes);
    std::vector<std::string> payloads;
    for (size_t i = before; i < host.sent.size(); ++i) {
      const std::string& b = host.sent[i].bytes;
      if (!host.sent[i].stray && b.rfind("\xff\xff\xff\xff", 0) == 0)
        payloads.push_back(b.substr(4));
    }
    return payloads;
  }
  std::vector<std::string> Query(const std::string& text, Address from = client) {
    return Send("\xff\xff\xff\xff" + text, from);
  }
  // A remote-console command; the text of its answer datagrams joined.
  // Time moves on by 600 ms first so that the stock engine's gate is open.
  std::string Rcon(const std::string& password, const std::string& command) {
    host.now += 600;
    std::string text;
    for (const std::string& payload : Query("rcon " + password + " " + command)) {
      text += payload.substr(6);
    }
    return text;
  }
  // Console output since the last call.
  std::string TakeConsole() {
    std::string text = host.err;
    host.err.clear();
    return text;
  }

  static constexpr Address client{0x7f000001, 50000};
  FakeHost host;
  std::unique_ptr<Server> server;

 private:
  Flavour flavour_;
  std::string root_;
  std::vector<std::string> args_;
};

}  // namespace etsim

#endif  // ETSIM_TESTING_SIM_FIXTURE_H_
