/*
 * Runs writeFileAtomic and readFile against real files in a temporary folder that each test makes
 * for itself. Failures come from ordinary system conditions: a folder in the target's place, a
 * file size limit, a missing parent folder. After a failed write or rename the tests list the
 * folder with namesIn, because a temporary file left behind would show up there under its prefix.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/testing/temp_dir.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no defined order. It skips only "." and "..",
// so a leftover such as ".mod-Xa81kQ" is listed too.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so the result
// compares directly with values such as 0640.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lets writes grow a file to at most `bytes`; a longer write fails with
// EFBIG instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit keeps its saved value, so the destructor may
    // raise the soft one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(AtomicFileTest, ReplacesContentWithTheGivenMode) {
  testing::TempDir dir;
  std::string path = dir.file("mod");
  // Under this umask a file created with 0644 would end up as 0600, so the mode check can tell an
  // exact mode from a masked one. The umask belongs to the process and is restored before the
  // assertions, since a failed ASSERT leaves the test at once.
  mode_t old_umask = ::umask(077);
  Status first = writeFileAtomic(path, "nq\n", 0644, ".mod-");
  Status second = writeFileAtomic(path, "jaymod\n", 0640, ".mod-");
  ::umask(old_umask);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(readFile(path).value(), "jaymod\n");
  EXPECT_EQ(modeOf(path), 0640u) << "the mode is exact, the umask does not apply";
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"mod"});
}

TEST(AtomicFileTest, FailedRenameRemovesTheTempFile) {
  testing::TempDir dir;
  // A regular file cannot be renamed over a folder, so the steps before the rename succeed and the
  // rename itself fails.
  fs::create_directory(dir.file("kept.cfg"));
  Status s = writeFileAtomic(dir.file("kept.cfg"), "set a 1\n", 0644, ".kept-");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().message().starts_with("rename " + dir.path() + "/.kept-"))
      << s.error().message();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.cfg"});
}

TEST(AtomicFileTest, FailedWriteLeavesTheOldFileAndNoTempFile) {
  testing::TempDir dir;
  std::string path = dir.file("bans.json");
  ASSERT_TRUE(writeFileAtomic(path, "[]\n", 0600, ".bans-").has_value());
  Status s;
  {
    // The limit covers the whole process, so this block ends it before the checks below. Of the
    // 100 bytes at most 8 fit, which makes the write step fail.
    FileSizeLimit limit(8);
    s = writeFileAtomic(path, std::string(100, 'x'), 0600, ".bans-");
  }
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().message().starts_with("write " + dir.path() + "/.bans-"))
      << s.error().message();
  EXPECT_TRUE(s.error().message().ends_with(": file too large")) << s.error().message();
  EXPECT_EQ(readFile(path).value(), "[]\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"bans.json"});
}

TEST(AtomicFileTest, MissingFolderFailsBeforeWriting) {
  testing::TempDir dir;
  Status s = writeFileAtomic(dir.file("none/users"), "x", 0600, ".users-");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(),
            "create temp file in " + dir.file("none") + ": no such file or directory");
  EXPECT_TRUE(is(s.error(), ErrNotExist));
}

TEST(ReadFileTest, ErrorsNameTheStepAndKeepTheKind) {
  testing::TempDir dir;
  Result<std::string> missing = readFile(dir.file("mod"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is(wrap(missing.error(), "chosen mod"), ErrNotExist));
  EXPECT_EQ(missing.error().message(), "open " + dir.file("mod") + ": no such file or directory");

  // Opening a folder for reading works on Linux and only the read fails, hence "read" and not
  // "open" in the message.
  Result<std::string> folder = readFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(is(folder.error(), ErrNotExist));
}

TEST(ReadFileTest, ReadsLargeFilesWhole) {
  testing::TempDir dir;
  std::string big(300000, 'a');
  // A zero byte in the middle shows that the content is handled by length and not cut off like a C
  // string.
  big[123456] = '\0';
  ASSERT_TRUE(writeFileAtomic(dir.file("big"), big, 0600, ".big-").has_value());
  EXPECT_EQ(readFile(dir.file("big")).value(), big);
}

}  // namespace
}  // namespace zarvo
