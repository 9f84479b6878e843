/*
 * Creates, fills, prunes and replays console log files. openLog makes the folder and opens the
 * launch's file before it prunes; replayLog reads an existing file from its start. Both return a
 * LogFile whose descriptor is in append mode, so later output lands at the end of the file. Its
 * write, flush and close share one buffer, and bytes reach the kernel through writeOut.
 */
#include "supervisor/console_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/syserror.h"
#include "supervisor/console_capture.h"

namespace zarvo::supervisor {

namespace {

constexpr size_t kLogBuffer = 64 * 1024;
constexpr std::string_view kLogPrefix = "et_server_";
constexpr std::string_view kLogSuffix = ".log";

bool isLogName(std::string_view name) {
  return name.size() >= kLogPrefix.size() + kLogSuffix.size() && name.starts_with(kLogPrefix) &&
         name.ends_with(kLogSuffix);
}

// mkdir -p with mode 0755 for the folders it creates.
zarvo::Status makeDirs(const std::string& dir) {
  // Each prefix that ends before a slash is made in turn, then the whole path: /a/b gives /a, then
  // /a/b. Starting at 1 keeps a leading slash from yielding an empty prefix.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string prefix = dir.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return fail(errnoError(errno, "create " + dir));
  }
  // mkdir reports EEXIST for a plain file too, so the last component still has to be checked for
  // being a folder.
  struct stat st;
  if (::stat(dir.c_str(), &st) < 0) return fail(errnoError(errno, "create " + dir));
  if (!S_ISDIR(st.st_mode)) return fail(errnoError(ENOTDIR, "create " + dir));
  return {};
}

}  // namespace

LogFile::~LogFile() { close(); }

zarvo::Status LogFile::write(std::string_view bytes) {
  if (!fd_.valid()) return fail(errnoError(EBADF, "write " + path_));
  if (buf_.size() + bytes.size() > kLogBuffer) {
    if (zarvo::Status s = flush(); !s) return s;
  }
  // The buffer is empty here: with even one byte in it, a piece this large would have passed the
  // limit above and caused a flush. Writing directly therefore keeps the order.
  if (bytes.size() >= kLogBuffer) return writeOut(bytes);
  if (buf_.capacity() < kLogBuffer) buf_.reserve(kLogBuffer);
  buf_.append(bytes);
  return {};
}

zarvo::Status LogFile::flush() {
  if (buf_.empty()) return {};
  zarvo::Status s = writeOut(buf_);
  // Cleared after a failure too, since writeOut may have written part of it and a retry would
  // repeat that part.
  buf_.clear();
  return s;
}

zarvo::Status LogFile::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errnoError(n < 0 ? errno : EIO, "write " + path_));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void LogFile::close() {
  if (!fd_.valid()) return;
  (void)flush();
  fd_.reset();
}

std::string logFileName(std::chrono::system_clock::time_point now) {
  time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  return fmt::format("et_server_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Result<std::unique_ptr<LogFile>> openLog(const std::string& dir, int keep,
                                         std::chrono::system_clock::time_point now) {
  if (zarvo::Status s = makeDirs(dir); !s) return fail(s.error());
  std::string path = dir + "/" + logFileName(now);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(errnoError(errno, "open " + path));
  // Pruning after the open counts the new file towards keep: three older logs and keep 2 leave the
  // new one and one older.
  pruneLogs(dir, keep);
  return std::make_unique<LogFile>(std::move(fd), std::move(path));
}

void pruneLogs(const std::string& dir, int keep) {
  // Zero has to stop here, as the arithmetic below would then remove every log.
  if (keep <= 0) return;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(d)) {
    if (isLogName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(d);
  if (names.size() <= static_cast<size_t>(keep)) return;
  std::sort(names.begin(), names.end());
  size_t remove = names.size() - static_cast<size_t>(keep);
  for (size_t i = 0; i < remove; ++i) (void)::unlink((dir + "/" + names[i]).c_str());
}

Result<std::unique_ptr<LogFile>> replayLog(const std::string& path, ConsoleTail& tail,
                                           const LineFunc& on_line) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  if (!fd.valid()) return fail(errnoError(errno, "open " + path));
  std::string line;
  std::vector<char> buf(kLogBuffer);
  auto deliver = [&] {
    tail.Write(line);
    if (on_line) lineFuncWrite(on_line, line);
    line.clear();
  };
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd.get(), buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError(errno, "read " + path));
    if (n == 0) break;
    offset += n;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    for (size_t lf; (lf = chunk.find('\n')) != std::string_view::npos;) {
      // line outlives the chunk, so a line cut by the end of a 64 KiB read is completed by the
      // next one.
      line.append(chunk.substr(0, lf + 1));
      chunk.remove_prefix(lf + 1);
      deliver();
    }
    line.append(chunk);
  }
  // A last line without a line feed is still delivered.
  if (!line.empty()) deliver();
  return std::make_unique<LogFile>(std::move(fd), path);
}

}  // namespace zarvo::supervisor
