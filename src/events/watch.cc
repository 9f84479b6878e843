/*
 * Turns polled state into events by comparing each look with the one before. Check publishes a
 * "process" event when the process or game word changes, and reads the player list only when the
 * monitor's time stamp has moved. The player lists are then compared both ways to find leaves and
 * joins.
 */
#include "events/watch.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "supervisor/status.h"

namespace zarvo::events {

namespace {

using Json = nlohmann::ordered_json;

// The same player: the same slot and name (a slot taken over by another
// player is a leave and a join); without slots, the same name.
bool same(const monitor::Player& a, const monitor::Player& b) {
  return a.slot == b.slot && a.name_raw == b.name_raw;
}

// The visitors' form is built from a copy with address and GUID cleared, so neither value reaches
// their frame.
void publishPlayer(Hub& hub, std::string_view change, const monitor::Player& p) {
  Json full = {{"change", change}, {"player", p}};
  monitor::Player shown = p;
  shown.address.clear();
  shown.guid.clear();
  Json visible = {{"change", change}, {"player", shown}};
  hub.Publish("player", full, visible);
}

}  // namespace

Watch::Watch(Hub& hub, std::shared_ptr<supervisor::Process> process,
             std::shared_ptr<monitor::Game> game)
    : hub_(hub), process_(std::move(process)), game_(std::move(game)) {}

void Watch::Check(const Context& ctx) {
  supervisor::Status st = process_->Status();
  monitor::Snapshot snapshot = game_->Snapshot();
  std::string process_word(supervisor::stateWord(st.State));
  std::string game_word = snapshot.Up ? "ok" : "fail";
  std::string now = process_word + " " + game_word;
  // Only the two words are compared: a change elsewhere in the status publishes nothing by itself.
  // The first look just stores them.
  if (state_ != now) {
    bool first = !state_;
    state_ = now;
    if (!first) {
      Json visible = {{"process", process_word}, {"game", game_word}};
      Json full = visible;
      full["status"] = st;
      hub_.Publish("process", full, visible);
    }
  }
  if (snapshot.UpdatedAt != polled_) {
    polled_ = snapshot.UpdatedAt;
    players(ctx);
  }
}

void Watch::players(const Context& ctx) {
  // Forgetting the list means that the first read with a listener present sets a new baseline
  // instead of reporting joins that happened unheard.
  if (hub_.Listeners() == 0) {
    players_.reset();
    return;
  }
  Result<std::vector<monitor::Player>> seen = game_->Players(ctx);
  // With a baseline, a failed read therefore publishes a leave for each known player, and a join
  // for each one found once the game answers again.
  if (!seen) seen = std::vector<monitor::Player>{};  // a game not answering has no players
  if (players_) {
    // Leaves go out before joins, so a slot taken over is reported empty before its new player
    // appears.
    for (const monitor::Player& old : *players_) {
      bool stays = std::any_of(seen->begin(), seen->end(),
                               [&](const monitor::Player& p) { return same(p, old); });
      if (!stays) publishPlayer(hub_, "leave", old);
    }
    for (const monitor::Player& p : *seen) {
      bool known = std::any_of(players_->begin(), players_->end(),
                               [&](const monitor::Player& old) { return same(p, old); });
      if (!known) publishPlayer(hub_, "join", p);
    }
  }
  players_ = std::move(*seen);
}

void Watch::Run(const Context& ctx, Duration interval) {
  do {
    Check(ctx);
  } while (ctx.sleepFor(interval));
}

}  // namespace zarvo::events
