/*
 * Queues audit entries in memory and lets one writer thread append them as JSON lines to two sets
 * of rotated files, one for changes and one for visitors. Append queues an entry at once, while
 * Summarise counts repeats in a time window whose sums are queued when it closes. Scan waits
 * briefly for the queue, then merges both sets by time and ends with the window still open. One
 * mutex guards the queue, window and counters, another the files, so adding an entry does not wait
 * for a disk write.
 */
#include "audit/trail.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/redact.h"
#include "base/rfc3339.h"
#include "base/text.h"

namespace zarvo::audit {

// Optional fields are left out when empty, and parseLine accepts their absence. A status that is
// set to 0 is still written.
void to_json(nlohmann::ordered_json& j, const Entry& entry) {
  j = nlohmann::ordered_json::object();
  j["time"] = formatRFC3339(entry.At);
  j["source"] = entry.Source;
  j["who"] = entry.Who;
  j["from"] = entry.From;
  j["what"] = entry.What;
  if (!entry.Params.empty()) j["params"] = entry.Params;
  if (entry.Status) j["status"] = *entry.Status;
  if (!entry.Error.empty()) j["error"] = entry.Error;
  if (!entry.User.empty()) j["user"] = entry.User;
  if (entry.Count != 0) j["count"] = entry.Count;
}

std::optional<Entry> parseLine(std::string_view line) {
  // Parsing without exceptions gives a discarded value for broken JSON; that is not an object, so
  // the next test refuses it too.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // False means a required key is missing or a value is not a string; an absent optional key
  // leaves `out` as it was.
  auto text = [&](const char* key, std::string& out, bool required) {
    auto it = j.find(key);
    if (it == j.end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  Entry e;
  std::string time;
  if (!text("time", time, true) || !text("source", e.Source, true) || !text("who", e.Who, true) ||
      !text("from", e.From, true) || !text("what", e.What, true) ||
      !text("params", e.Params, false) || !text("error", e.Error, false) ||
      !text("user", e.User, false)) {
    return std::nullopt;
  }
  Result<Time> at = parseRFC3339(time);
  if (!at) return std::nullopt;
  e.At = *at;
  if (auto it = j.find("status"); it != j.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    e.Status = it->get<int>();
  }
  if (auto it = j.find("count"); it != j.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    e.Count = it->get<int64_t>();
  }
  return e;
}

namespace {

// Without a path of its own, "audit.log" gives "audit-visitors.log" and "trail" gives
// "trail-visitors".
std::string visitorPath(const Options& opts) {
  if (!opts.VisitorPath.empty()) return opts.VisitorPath;
  std::string_view path = opts.Path;
  if (path.ends_with(".log")) {
    return fmt::format("{}-visitors.log", path.substr(0, path.size() - 4));
  }
  return opts.Path + "-visitors";
}

// Every text of the entry without the secrets it may carry.
void redactEntry(Entry& e) {
  for (std::string* text : {&e.Who, &e.From, &e.What, &e.Params, &e.Error, &e.User}) {
    if (text->find_first_of("=:") != std::string::npos) *text = redactText(*text);
  }
}

std::string jsonLine(const Entry& entry) {
  nlohmann::ordered_json j = entry;
  // Invalid UTF-8 is replaced, where the default handler would throw. Line breaks inside a text
  // are escaped, so an entry stays on one line.
  std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace

Trail::Trail(Options options, Logger log)
    : opts_(std::move(options)),
      log_(std::move(log)),
      changes_(opts_.Path, opts_.MaxBytes, opts_.Files),
      visitors_(visitorPath(opts_), opts_.MaxBytes, opts_.VisitorFiles) {
  // Started in the body, once the members that run() uses are built.
  writer_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

Trail::~Trail() {
  {
    std::lock_guard lock(queue_mu_);
    // Closes the window before its time, so that its sums are queued before the stop; the writer
    // returns only once the queue is empty.
    closeWindow(true);
  }
  writer_.request_stop();
  queue_cv_.notify_all();
  writer_.join();
}

std::chrono::steady_clock::time_point Trail::monotonic() const {
  return opts_.Monotonic ? opts_.Monotonic() : std::chrono::steady_clock::now();
}

// The caller holds queue_mu_. A full queue refuses the new line and keeps the older ones; queued_
// counts accepted lines only, or Flush would wait for lines that are never written.
void Trail::enqueue(const Entry& entry, bool visitor) {
  if (queue_.size() >= opts_.QueueLimit) {
    if (dropped_++ == 0) log_.warn("audit queue full: entries dropped");
    return;
  }
  queue_.push_back({jsonLine(entry), visitor});
  ++queued_;
}

void Trail::Append(Entry entry) {
  redactEntry(entry);
  {
    std::lock_guard lock(queue_mu_);
    enqueue(entry, false);
  }
  queue_cv_.notify_one();
}

// Entries alike in From, What, User and status become one: three such tries in a window give a
// count of 3, with the time of the first and the error of the last.
void Trail::Summarise(Entry entry) {
  entry.Who.clear();
  entry.User = std::string(cutCodePoints(toValidUTF8(entry.User), kMaxUser));
  redactEntry(entry);
  {
    std::lock_guard lock(queue_mu_);
    // An expired window is closed first, so this entry counts in a new one.
    closeWindow(false);
    if (!window_end_) window_end_ = monotonic() + opts_.SummaryWindow;
    SummaryKey key{entry.From, entry.What, entry.User, entry.Status.value_or(0)};
    if (auto it = summaries_.find(key); it != summaries_.end()) {
      ++it->second.Count;
      it->second.Error = std::move(entry.Error);
    } else if (summaries_.size() < opts_.MaxSummaries) {
      entry.Count = 1;
      summaries_.emplace(key, std::move(entry));
      // Moved only after the map has used the key; order_ keeps the order of first appearance for
      // summaries().
      order_.push_back(std::move(key));
    } else {
      // With MaxSummaries 2, the keys A, B, C, D, A give A 2, B 1 and a rest of 2: known keys
      // still count on their own.
      if (rest_.Count == 0) {
        rest_ = Entry{.At = entry.At, .Source = entry.Source, .What = entry.What};
      }
      ++rest_.Count;
    }
  }
  // The writer learns of a new window's end, or writes a closed one.
  queue_cv_.notify_one();
}

// The caller holds queue_mu_. Returns copies and leaves the window as it is, so Scan can show it
// before it closes.
std::vector<Entry> Trail::summaries() const {
  std::vector<Entry> out;
  out.reserve(order_.size() + 1);
  for (const SummaryKey& key : order_) out.push_back(summaries_.at(key));
  if (rest_.Count > 0) {
    Entry rest = rest_;
    rest.Params =
        fmt::format("tries from other addresses and names past the first {}", opts_.MaxSummaries);
    out.push_back(std::move(rest));
  }
  return out;
}

void Trail::closeWindow(bool all) {
  if (!window_end_ || (!all && monotonic() < *window_end_)) return;
  for (const Entry& e : summaries()) enqueue(e, true);
  window_end_.reset();
  summaries_.clear();
  order_.clear();
  rest_ = Entry{};
}

Status Trail::Flush(const Context& ctx) {
  std::unique_lock lock(queue_mu_);
  closeWindow(false);
  // Only lines queued by now are waited for: with queued_ at 7 and written_ at 5, two more writes
  // end the wait, whatever is added meanwhile.
  uint64_t target = queued_;
  queue_cv_.notify_one();
  if (ctx.wait(written_cv_, lock, [&] { return written_ >= target; })) return {};
  return ctx.err();
}

uint64_t Trail::Dropped() const {
  std::lock_guard lock(queue_mu_);
  return dropped_;
}

void Trail::run(std::stop_token stop) {
  std::unique_lock lock(queue_mu_);
  while (true) {
    closeWindow(false);
    if (queue_.empty()) {
      if (stop.stop_requested()) return;  // stopped with nothing left
      if (window_end_) {
        // Wakes at the window's end (steady time may be a test's clock:
        // waits its distance, then looks again).
        auto left = std::max<std::chrono::steady_clock::duration>(*window_end_ - monotonic(),
                                                                  std::chrono::milliseconds(10));
        queue_cv_.wait_for(lock, stop, left, [&] { return !queue_.empty(); });
      } else {
        // Also wakes when a window opens, to change over to the timed wait above.
        queue_cv_.wait(lock, stop, [&] { return !queue_.empty() || window_end_.has_value(); });
      }
      continue;
    }
    Line line = std::move(queue_.front());
    queue_.pop_front();
    // Released for the write, so that callers can go on queueing. The two mutexes are not held
    // together, which rules out a deadlock between them.
    lock.unlock();
    Status wrote;
    {
      std::lock_guard files(file_mu_);
      wrote = (line.visitor ? visitors_ : changes_).Append(line.text);
    }
    lock.lock();
    // Counts failed writes as well, otherwise a failing disk would leave Flush waiting until its
    // context ends.
    ++written_;
    if (!wrote) {
      if (dropped_++ == 0 || dropped_ % 1000 == 0) {
        log_.error("audit entry not written", {{"err", wrote.error().message()}});
      }
    }
    written_cv_.notify_all();
  }
}

namespace {

// The entries of one set of files, a line at a time.
class EntryStream {
 public:
  explicit EntryStream(std::vector<OpenFile> files) : lines_(std::move(files)) {}

  // Reads up to the next entry that parses; false at the end.
  Result<bool> advance() {
    std::string_view line;
    while (true) {
      Result<bool> more = lines_.Next(line);
      if (!more) return fail(more.error());
      if (!*more) {
        // An empty head tells Scan's merge that this stream is finished.
        head_.reset();
        return false;
      }
      head_ = parseLine(line);
      if (head_) return true;
    }
  }
  std::optional<Entry>& head() { return head_; }

 private:
  FileLines lines_;
  std::optional<Entry> head_;
};

}  // namespace

Status Trail::Scan(const Context& ctx, const std::function<void(Entry&&)>& visit) {
  // What was queued just before is worth a short wait; a slow disk is not.
  (void)Flush(ctx.withTimeout(kReadWait));
  // Opened together, so that no rotation falls between; read after. A
  // stream closes its files.
  std::optional<EntryStream> streams[2];
  {
    std::lock_guard lock(file_mu_);
    for (int i = 0; i < 2; ++i) {
      Result<std::vector<OpenFile>> files = (i == 0 ? changes_ : visitors_).OpenAll();
      if (!files) return fail(files.error());
      streams[i].emplace(std::move(*files));
    }
  }
  // These sums are in no file yet, so they are copied from memory and visited last.
  std::vector<Entry> open_window;
  {
    std::lock_guard lock(queue_mu_);
    open_window = summaries();
  }
  for (std::optional<EntryStream>& s : streams) {
    if (Result<bool> r = s->advance(); !r) return fail(r.error());
  }
  // Merged by time; the changes first among equals.
  uint64_t seen = 0;
  // References to the streams' own heads: each advance() changes what the loop sees here.
  std::optional<Entry>& change = streams[0]->head();
  std::optional<Entry>& summary = streams[1]->head();
  while (change || summary) {
    if (++seen % 4096 == 0 && ctx.done()) return fail(ctx.err().error());
    bool first = !summary || (change && !(summary->At < change->At));
    EntryStream& s = *streams[first ? 0 : 1];
    // The head is moved from but still set, so advance() must replace it before the next
    // comparison.
    visit(std::move(*s.head()));
    if (Result<bool> r = s.advance(); !r) return fail(r.error());
  }
  std::stable_sort(open_window.begin(), open_window.end(),
                   [](const Entry& a, const Entry& b) { return a.At < b.At; });
  for (Entry& e : open_window) visit(std::move(e));
  return {};
}

// Holds the whole trail in memory, unlike Scan; if the scan fails, the entries gathered so far are
// discarded.
Result<std::vector<Entry>> Trail::Read(const Context& ctx) {
  std::vector<Entry> entries;
  Status scanned = Scan(ctx, [&](Entry&& e) { entries.push_back(std::move(e)); });
  if (!scanned) return fail(scanned.error());
  return entries;
}

}  // namespace zarvo::audit
