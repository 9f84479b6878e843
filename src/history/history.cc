#include "history/history.h"

#include "history/reader.h"
#include "history/writer.h"

namespace zarvo::history {

Poll pollOf(std::chrono::system_clock::time_point at, bool up, std::string map,
            const std::vector<monitor::Player>& players) {
  Poll poll;
  poll.at = at;
  poll.up = up;
  poll.map = std::move(map);
  poll.players.emplace();
  for (const monitor::Player& p : players) {
    if (monitor::isBot(p)) {
      ++poll.bots;
      continue;
    }
    ++poll.humans;
    poll.players->push_back(Seen{.slot = p.slot,
                                 .guid = p.guid,
                                 .name_raw = p.name_raw,
                                 .address = p.address,
                                 .team = std::string(etproto::TeamName(p.team)),
                                 .score = p.score});
  }
  return poll;
}

History::History(Config cfg)
    : cfg_(std::move(cfg)),
      reader_(std::make_shared<Reader>(cfg_.Path)),
      stats_(std::make_shared<Stats>()) {
  Reopen();
}

History::~History() { Close(); }

std::chrono::system_clock::time_point History::now() const {
  return cfg_.Now ? cfg_.Now() : std::chrono::system_clock::now();
}

void History::Reopen() {
  {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) return;
    closed_ = false;
  }
  writer_ = std::make_shared<Writer>(cfg_, stats_);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void History::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    queued_.notify_all();
    thread_.join();
  }
  thread_ = std::jthread();
  writer_.reset();
  reader_->close();
}

bool History::push(Item item) {
  {
    std::lock_guard lock(mu_);
    item.seq = next_seq_++;
    if (closed_ || queue_.size() >= cfg_.QueueLimit) {
      ++stats_->dropped;
      return false;
    }
    queue_.push_back(std::move(item));
  }
  queued_.notify_one();
  return true;
}

void History::Record(Poll poll) {
  Item item;
  item.poll = std::move(poll);
  push(std::move(item));
}

void History::MapStarted(std::chrono::system_clock::time_point at) {
  Item item;
  item.kind = Item::Kind::kMapStart;
  item.at = at;
  push(std::move(item));
}

void History::Upkeep() {
  Item item;
  item.kind = Item::Kind::kUpkeep;
  push(std::move(item));
}

Status History::Forget(std::string_view guid) {
  if (stats_->paused) return fail(Error(ErrUnavailable, "history paused"));
  Item item;
  item.kind = Item::Kind::kForget;
  item.guid = std::string(guid);
  if (!push(std::move(item))) {
    return failf("history queue full");
  }
  return {};
}

bool History::Flush(Duration limit) {
  std::unique_lock lock(mu_);
  if (closed_) return true;
  uint64_t upto = next_seq_ - 1;
  return done_.wait_for(lock, limit, [&] { return done_seq_ >= upto; });
}

Counters History::counters() const {
  return Counters{.dropped = stats_->dropped,
                  .written = stats_->written,
                  .paused = stats_->paused,
                  .file_bytes = stats_->file_bytes};
}

Result<ServerHistory> History::Server(Range range) const { return reader_->server(range, now()); }

Result<PlayerPage> History::Players(const PlayerQuery& query) const {
  return reader_->players(query);
}

Result<std::optional<Profile>> History::Player(std::string_view guid, int64_t offset,
                                               int64_t limit) const {
  return reader_->player(guid, offset, limit, now());
}

// The writer's loop. Without the file (the lock held by another program,
// a file it cannot use) it tries again now and then; what comes meanwhile
// waits in the queue, which drops once full. With it, it takes whatever is
// queued and writes it in one transaction; a write that fails loses the
// batch (counted), closes the file and pauses. The upkeep runs at open and
// then every UpkeepEvery. At the stop it writes what is left, then closes.
void History::run(std::stop_token stop) {
  const Logger& log = cfg_.Logger;
  std::string paused_for;  // the error the pause was logged with
  bool waited = false;
  auto next_open = std::chrono::steady_clock::now();
  auto next_upkeep = std::chrono::steady_clock::now();
  auto pause = [&](const Error& err) {
    writer_->close();
    reader_->close();
    stats_->paused = true;
    if (err.message() != paused_for) {
      log.warn("history paused", {{"err", err}, {"path", cfg_.Path}});
      paused_for = err.message();
    }
    next_open = std::chrono::steady_clock::now() + cfg_.ReopenEvery;
  };
  // The pause ends with the first write that works, not with an open that
  // works: a full disk lets the file open and refuses the next write.
  auto resumed = [&] {
    if (!stats_->paused) return;
    stats_->paused = false;
    paused_for.clear();
    log.info("history resumed", {{"path", cfg_.Path}});
  };
  std::deque<Item> batch;
  for (;;) {
    bool stopping = stop.stop_requested();
    if (!writer_->isOpen() && std::chrono::steady_clock::now() >= next_open) {
      Status opened = writer_->open();
      if (opened) {
        waited = false;
        next_upkeep = std::chrono::steady_clock::now();
      } else if (is(opened.error(), ErrLocked)) {
        if (!waited) log.info("history waits for the other zarvo to let the file go");
        waited = true;
        next_open = std::chrono::steady_clock::now() + cfg_.LockRetry;
      } else {
        pause(opened.error());
      }
    }
    bool upkeep_asked = false;
    uint64_t taken_upto = 0;  // every item up to this one is in the batch or dropped
    {
      std::unique_lock lock(mu_);
      // Without the file, what is queued waits for the next try to open it.
      bool open = writer_->isOpen();
      if (!stopping) {
        queued_.wait_until(lock, stop, open ? next_upkeep : next_open,
                           [&] { return open && !queue_.empty(); });
      }
      if (writer_->isOpen() || stop.stop_requested()) {
        batch.swap(queue_);  // the producers wait for no copy
        taken_upto = next_seq_ - 1;
      }
    }
    for (const Item& item : batch) {
      upkeep_asked = upkeep_asked || item.kind == Item::Kind::kUpkeep;
    }
    if (!batch.empty()) {
      if (!writer_->isOpen()) {
        stats_->dropped += batch.size();  // stopped without the file
      } else if (Status s = writer_->apply(batch); !s) {
        stats_->dropped += batch.size();
        pause(s.error());
      } else {
        writer_->measure();
        resumed();
      }
      batch.clear();
    }
    if (writer_->isOpen() && (upkeep_asked || std::chrono::steady_clock::now() >= next_upkeep)) {
      if (Status s = writer_->upkeep(now()); !s) {
        pause(s.error());
      } else {
        next_upkeep = std::chrono::steady_clock::now() + cfg_.UpkeepEvery;
      }
    }
    if (taken_upto != 0) {
      std::lock_guard lock(mu_);
      done_seq_ = std::max(done_seq_, taken_upto);
      done_.notify_all();
    }
    if (stopping) break;
  }
  writer_->close();
}

}  // namespace zarvo::history
