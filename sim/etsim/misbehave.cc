// The simulator's own knobs (sim_* cvars): misbehaviour on demand, so that
// every failure path of a supervisor can be tried, and the simulated crowd.
#include <csignal>

#include "server.h"

namespace etsim {

namespace {

struct Knob {
  const char* name;
  const char* value;
};

// Every knob, with its default. They are hidden cvars: "+set", "set", the
// name alone and "name value" work, but no list or info string shows them.
constexpr Knob kKnobs[] = {
    {"sim_engine", ""},        {"sim_seed", "0"},           {"sim_players", "0"},
    {"sim_bots", "-1"},        {"sim_churn", "0"},          {"sim_crash", "0"},
    {"sim_crash_signal", "0"}, {"sim_crash_delay_ms", "0"}, {"sim_ignore_quit", "0"},
    {"sim_ignore_term", "0"},  {"sim_mute", "0"},           {"sim_delay_ms", "0"},
    {"sim_stray", "0"},        {"sim_flood", "0"},          {"sim_echo_players", "0"},
    {"sim_regulars", "0"},
};

}  // namespace

void Server::RegisterSimCvars() {
  for (const Knob& knob : kKnobs) cvars_.Register(knob.name, knob.value, kHidden);
  cvars_.Force("sim_engine", flavour_ == Flavour::kStock ? "et" : "etlegacy");
}

// Acts on the knobs whose value changed since the last look.
void Server::ApplySimKnobs() {
  for (const Knob& knob : kKnobs) {
    std::string value = cvars_.Value(knob.name);
    auto [it, added] = knob_values_.try_emplace(knob.name, value);
    if (!added && it->second == value) continue;
    it->second = value;
    const std::string name = knob.name;
    const int number = AtoI(value);
    if (name == "sim_seed") {
      rng_.Seed(static_cast<uint64_t>(static_cast<int64_t>(number)));
    } else if (name == "sim_players" || name == "sim_bots") {
      reconcile_ = true;
    } else if (name == "sim_ignore_term") {
      host_.IgnoreTerm(number != 0);
    } else if ((name == "sim_crash" || name == "sim_crash_signal") && number != 0) {
      crash_at_ = host_.NowMs() + std::max(0, cvars_.Int("sim_crash_delay_ms"));
    } else if (name == "sim_flood" && number > 0) {
      Flood(number);
      cvars_.Force("sim_flood", "0");
      it->second.assign(1, '0');
    }
    if (exited_) return;
  }
  RunTimers();
}

// Console lines of about 80 bytes as fast as the console takes them.
void Server::Flood(int lines) {
  console_.BeginBatch();
  for (int i = 1; i <= lines; ++i) {
    Printf("etsim flood %08d: the quick brown fox jumps over the lazy dog 0123456789\n", i);
  }
  console_.EndBatch();
}

void Server::Crash() {
  crash_at_.reset();
  exited_ = true;
  int signal = cvars_.Int("sim_crash_signal");
  if (signal > 0) {
    host_.KillBySignal(signal);
  } else {
    host_.Exit(cvars_.Int("sim_crash"));
  }
}

void Server::Exit(int status) {
  exited_ = true;
  host_.Exit(status);
}

void Server::RunTimers() {
  if (exited_) return;
  const int64_t now = host_.NowMs();
  while (!pending_.empty() && pending_.front().due <= now) {
    PendingSend send = std::move(pending_.front());
    pending_.pop_front();
    if (send.stray) {
      host_.SendStray(send.to, send.bytes);
    } else {
      host_.Send(send.to, send.bytes);
    }
  }
  if (crash_at_ && now >= *crash_at_) Crash();
}

std::optional<int64_t> Server::NextTimerMs() const {
  std::optional<int64_t> next = crash_at_;
  if (!pending_.empty() && (!next || pending_.front().due < *next)) next = pending_.front().due;
  return next;
}

// The stock engine's handler prints on standard output and exits with 0;
// ET: Legacy's prints on the console, shuts the server down and exits with 1.
void Server::Signal(int signal) {
  if (exited_) return;
  if (flavour_ == Flavour::kStock) {
    host_.WriteStdout(Sprintf("Received signal %d, exiting...\n", signal));
    Exit(0);
    return;
  }
  host_.WriteStderr(Sprintf("Received signal %d, exiting...\n", signal));
  if (map_running_) ShutdownGame(Sprintf("Received signal %d", signal));
  Exit(signal == SIGTERM || signal == SIGINT ? 1 : 2);
}

}  // namespace etsim
