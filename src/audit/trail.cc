#include "audit/trail.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/atomic_file.h"
#include "base/rfc3339.h"
#include "base/syserror.h"
#include "base/text.h"

namespace zarvo::audit {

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
}

std::optional<Entry> parseLine(std::string_view line) {
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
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
      !text("params", e.Params, false) || !text("error", e.Error, false)) {
    return std::nullopt;
  }
  Result<Time> at = parseRFC3339(time);
  if (!at) return std::nullopt;
  e.At = *at;
  if (auto it = j.find("status"); it != j.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    e.Status = it->get<int>();
  }
  return e;
}

Trail::Trail(Options options, Logger log) : opts_(std::move(options)), log_(std::move(log)) {
  writer_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

Trail::~Trail() {
  writer_.request_stop();
  queue_cv_.notify_all();
  writer_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Trail::Append(Entry entry) {
  nlohmann::ordered_json j = entry;
  std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  {
    std::lock_guard lock(queue_mu_);
    if (queue_.size() >= opts_.QueueLimit) {
      if (dropped_++ == 0) log_.warn("audit queue full: entries dropped");
      return;
    }
    queue_.push_back(std::move(line));
    ++queued_;
  }
  queue_cv_.notify_one();
}

Status Trail::Flush(const Context& ctx) {
  std::unique_lock lock(queue_mu_);
  uint64_t target = queued_;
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
    queue_cv_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (queue_.empty()) return;  // stopped with nothing left
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Status wrote = write(line);
    lock.lock();
    ++written_;
    if (!wrote) {
      if (dropped_++ == 0 || dropped_ % 1000 == 0) {
        log_.error("audit entry not written", {{"err", wrote.error().message()}});
      }
    }
    written_cv_.notify_all();
  }
}

std::string Trail::name(int index) const {
  return index == 0 ? opts_.Path : fmt::format("{}.{}", opts_.Path, index);
}

Status Trail::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  int files = std::max(1, opts_.Files);
  ::unlink(name(files - 1).c_str());
  for (int i = files - 2; i >= 0; --i) {
    if (::rename(name(i).c_str(), name(i + 1).c_str()) != 0 && errno != ENOENT) {
      return fail(errnoError(errno, fmt::format("rename {}", name(i))));
    }
  }
  if (files == 1) ::unlink(name(0).c_str());
  size_ = 0;
  return {};
}

Status Trail::write(const std::string& line) {
  std::lock_guard lock(file_mu_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      fd_ = ::open(opts_.Path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ < 0) return fail(errnoError(errno, fmt::format("open {}", opts_.Path)));
      struct stat st {};
      if (::fstat(fd_, &st) != 0)
        return fail(errnoError(errno, fmt::format("stat {}", opts_.Path)));
      size_ = st.st_size;
      // A line cut by a crash is ended, so that the next one parses.
      char last = '\n';
      if (size_ > 0 && ::pread(fd_, &last, 1, size_ - 1) == 1 && last != '\n' &&
          ::write(fd_, "\n", 1) == 1) {
        ++size_;
      }
      // The umask cannot widen the mode, but a file made by hand may be wider.
      if ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) {
        return fail(errnoError(errno, fmt::format("chmod {}", opts_.Path)));
      }
    }
    // A line longer than the limit still goes whole into a file of its own.
    if (size_ == 0 || size_ + static_cast<int64_t>(line.size()) <= opts_.MaxBytes) break;
    if (Status rotated = rotate(); !rotated) return rotated;
  }
  // One write for the whole line: a crash cuts at most this line.
  std::string_view left = line;
  while (!left.empty()) {
    ssize_t n = ::write(fd_, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error err = errnoError(n < 0 ? errno : EIO, fmt::format("write {}", opts_.Path));
      // Reopened at the next line, which then starts on a line of its own
      // only if this one was written whole or not at all.
      ::close(fd_);
      fd_ = -1;
      return fail(std::move(err));
    }
    left.remove_prefix(static_cast<size_t>(n));
    size_ += n;
  }
  return {};
}

Result<std::vector<Entry>> Trail::Read(const Context& ctx) {
  // What was queued just before is worth a short wait; a slow disk is not.
  (void)Flush(ctx.withTimeout(kReadWait));
  std::lock_guard lock(file_mu_);
  std::vector<Entry> entries;
  for (int i = std::max(1, opts_.Files) - 1; i >= 0; --i) {
    Result<std::string> text = readFile(name(i));
    if (!text) {
      if (is(text.error(), ErrNotExist)) continue;
      return fail(text.error());
    }
    for (std::string_view line : splitLines(*text)) {
      if (std::optional<Entry> e = parseLine(line)) entries.push_back(std::move(*e));
    }
  }
  return entries;
}

}  // namespace zarvo::audit
