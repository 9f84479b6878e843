/*
 * Reads the users file into a map and rewrites single users in it. Reading takes no lock, since
 * writers replace the file as a whole. SetPassword validates and hashes, then setHash locks,
 * reads, rebuilds the text through replaceUser and writes it back. The lock must span the read and
 * the write, or two writers could start from the same text and one change would vanish.
 */
#include "auth/users.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cassert>
#include <optional>
#include <utility>

#include "auth/password.h"
#include "base/atomic_file.h"
#include "base/syserror.h"
#include "base/text.h"

namespace zarvo::auth {

namespace {

constexpr size_t kMaxUserBytes = 64;

bool userByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The name a line gives, once trimmed and cut at its first colon; none for a
// line without a colon.
std::optional<std::string_view> lineUser(std::string_view line) {
  std::string_view trimmed = trimSpace(line);
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return trimmed.substr(0, colon);
}

// The rebuilt file text: each line naming `user` replaced by `new_line`.
std::string replaceUser(std::string_view text, std::string_view user, std::string_view new_line) {
  std::string out;
  bool replaced = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // The line keeps its line feed, so lines of other users are copied with their exact bytes, a
    // carriage return included.
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // An empty optional equals no name, so lines without a colon are kept. A comment such as
    // "#alice:h" gives the name "#alice", which is no valid user and so never matches.
    if (lineUser(line) == user) {
      out += new_line;
      replaced = true;
      continue;
    }
    out += line;
    if (line.back() != '\n') out += '\n';
  }
  if (!replaced) out += new_line;
  return out;
}

// An exclusive lock on a file, held while the value lives.
class FileLock {
 public:
  static Result<FileLock> take(const std::string& path) {
    // A flock belongs to the open file description, so a copy of the descriptor in an executed
    // child would keep the lock held; O_CLOEXEC prevents that.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errnoError(errno, "open " + path));
    // The value owns the descriptor before the lock is tried, so the error return below closes it.
    FileLock lock(fd);
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(errnoError(errno, "lock " + path));
    return lock;
  }
  // The moved-from value holds -1, so the descriptor is closed once.
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // also releases the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

bool ValidUser(std::string_view name) {
  if (name.empty() || name.size() > kMaxUserBytes) return false;
  for (char c : name) {
    if (!userByte(c)) return false;
  }
  return true;
}

Users parseUsers(std::string_view text) {
  Users users;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trimSpace(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Only the first colon splits, so "dave:with:colons" maps dave to "with:colons"; assigning
    // lets a later line replace an earlier one.
    users.insert_or_assign(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return users;
}

Result<Users> readUsers(const std::string& path) {
  Result<std::string> text = readFile(path);
  if (!text) {
    if (is(text.error(), ErrNotExist)) return Users();
    return fail(text.error());
  }
  return parseUsers(*text);
}

Status SetPassword(const std::string& path, std::string_view user, std::string_view password) {
  if (!ValidUser(user)) return fail(Error(std::string(kBadUserName)));
  if (password.empty()) return failf("empty password");
  // Hashing is slow by design and happens before setHash takes the lock, so other writers don't
  // wait for it.
  Result<std::string> hash = Hash(password);
  if (!hash) return fail(hash.error());
  return setHash(path, user, *hash);
}

Status setHash(const std::string& path, std::string_view user, std::string_view hash) {
  // A line feed in either part would start a second line in the file.
  assert(ValidUser(user) && hash.find('\n') == std::string_view::npos);
  std::string new_line = fmt::format("{}:{}\n", user, hash);
  // The lock is on a separate file because the rename replaces the users file itself: a lock on
  // that would stay with the old one.
  Result<FileLock> lock = FileLock::take(path + ".lock");
  if (!lock) return fail(lock.error());
  Result<std::string> text = readFile(path);
  if (!text && !is(text.error(), ErrNotExist)) return fail(text.error());
  std::string old_text = text ? std::move(*text) : std::string();
  return writeFileAtomic(path, replaceUser(old_text, user, new_line), 0600, kUsersTempPrefix);
}

}  // namespace zarvo::auth
