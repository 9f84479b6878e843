/*
 * Follows console output from raw reads to the sinks, then tries the pipe that carries input the
 * other way. copyLines runs on scripted reads, lineFuncWrite and ConsoleSinks on bytes handed to
 * them directly, and runReader on a real pipe with a real log file. The reader tests turn on how a
 * run ends: closing the write end gives the end of output, while a read deadline gives back a
 * partial line for the next run.
 */
#include "supervisor/console_capture.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::supervisor {
namespace {

using ::testing::ElementsAre;

// Gives its chunks one read each (cut to the reader's room), then `end`.
class ScriptSource : public ByteSource {
 public:
  // `end` is kept by reference, so the error kind must outlive the source.
  ScriptSource(std::vector<std::string> chunks, const ErrorKind& end)
      : chunks_(chunks.begin(), chunks.end()), end_(end) {}

  Result<size_t> read(std::span<char> buf) override {
    if (chunks_.empty()) return fail(end_);
    std::string& chunk = chunks_.front();
    size_t n = std::min(buf.size(), chunk.size());
    std::copy_n(chunk.data(), n, buf.data());
    chunk.erase(0, n);
    if (chunk.empty()) chunks_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> chunks_;
  const ErrorKind& end_;
};

class RecordingSink : public LineSink {
 public:
  // Copies the line, as the view points into a buffer that copyLines uses again.
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// "tw" has no line feed yet, so it is moved to the front of the buffer and "o\n" is read in behind
// it. "fo" and "ur" join the same way, but the next read fails, so they come back as pending. The
// carriage return stays in its line.
TEST(CopyLinesTest, LinesAcrossReadsAndThePendingRest) {
  RecordingSink sink;
  ScriptSource source({"one\ntw", "o\n", "three\r\nfo", "ur"}, ErrEndOfOutput);
  CopyEnd end = copyLines(sink, source, "");
  EXPECT_THAT(sink.lines, ElementsAre("one\n", "two\n", "three\r\n"));
  EXPECT_EQ(end.pending, "four");
  EXPECT_TRUE(is(end.err, ErrEndOfOutput));
}

// A nonempty partial makes copyLines gather the first line in its line buffer. That buffer must be
// cleared after the write, or "next\n" would come out with the first line in front of it.
TEST(CopyLinesTest, StartsWithThePartialLine) {
  RecordingSink sink;
  ScriptSource source({"lo world\nnext\n"}, ErrReadDeadline);
  CopyEnd end = copyLines(sink, source, "hel");
  EXPECT_THAT(sink.lines, ElementsAre("hello world\n", "next\n"));
  EXPECT_EQ(end.pending, "");
  EXPECT_TRUE(is(end.err, ErrReadDeadline));
}

TEST(CopyLinesTest, CutsALineWithoutLineFeedAtOneMebibyte) {
  RecordingSink sink;
  // Two and a half mebibytes arrive as 40 full buffers of 64 KiB. The cuts fall after the 16th and
  // the 32nd; the last eight wait as half a mebibyte until "y\n" completes them.
  std::string big(kLineCut * 2 + kLineCut / 2, 'x');
  ScriptSource source({big, "y\nz"}, ErrEndOfOutput);
  CopyEnd end = copyLines(sink, source, "");
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0], std::string(kLineCut, 'x') + "\n");
  EXPECT_EQ(sink.lines[1], std::string(kLineCut, 'x') + "\n");
  EXPECT_EQ(sink.lines[2], std::string(kLineCut / 2, 'x') + "y\n");
  EXPECT_EQ(end.pending, "z");
}

TEST(LineFuncTest, LinesWithoutLineEndings) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\n", {"a"}},   {"a\n", {"a"}},       {"\n", {""}},
      {"a\r\r\n", {"a"}}, {"a\nb", {"a", "b"}}, {"a\n\nb\r\n", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    lineFuncWrite([&](std::string_view line) { got.emplace_back(line); }, c.bytes);
    EXPECT_EQ(got, c.lines) << c.bytes;
  }
}

struct Sinks {
  explicit Sinks(const std::string& log_path) : tail(10) {
    UniqueFd fd(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    log = std::make_shared<LogFile>(std::move(fd), log_path);
  }
  WriteFunc echoFunc() {
    return [this](std::string_view b) -> zarvo::Status {
      // Fails before recording, so a refused line is missing from `echo`.
      if (b.find("bad") != std::string_view::npos) return failf("echo broken");
      echo.emplace_back(b);
      return {};
    };
  }
  LineFunc lineFunc() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }

  ConsoleTail tail;
  std::vector<std::string> echo;
  std::vector<std::string> lines;
  std::shared_ptr<LogFile> log;
};

TEST(ConsoleSinksTest, InOrderAndAFailingSinkSkipsOnlyTheLaterOnesOfThatLine) {
  testing::TempDir dir;
  Sinks s(dir.file("console.log"));
  ConsoleSinks sinks(s.tail, s.echoFunc(), s.lineFunc(), s.log.get());
  sinks.Write("first\r\n");
  sinks.Write("bad line\n");
  sinks.Write("last\n");
  sinks.Flush();
  // The tail loses only the line feed and keeps "\r", the callback loses both, and the echo and
  // the log get the line unchanged. "bad line" reaches the tail alone, since the echo, next in
  // order, refuses it.
  EXPECT_THAT(s.tail.last(0), ElementsAre("first\r", "bad line", "last"));
  EXPECT_THAT(s.echo, ElementsAre("first\r\n", "last\n"));
  EXPECT_THAT(s.lines, ElementsAre("first", "last"));
  EXPECT_EQ(readFile(dir.file("console.log")).value(), "first\r\nlast\n");
}

// The real pipe: a final line without a line feed gets one at the end of
// output, and the reader closes its pipe and log file.
TEST(ReaderTest, LastLineWithoutLineFeedAtEndOfOutput) {
  testing::TempDir dir;
  Sinks s(dir.file("console.log"));
  PipeEnds pipe = makePipe().value();
  std::shared_ptr<OutputPipe> out = OutputPipe::make(std::move(pipe.read)).value();
  std::string text = "first\nlast words";
  ASSERT_EQ(::write(pipe.write.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // With no writer left the reader meets the end of output; runReader runs on this thread and
  // would otherwise wait for more.
  pipe.write.reset();

  Mailbox<ReaderEnd> done;
  runReader(s.tail, s.echoFunc(), s.lineFunc(), out, s.log, "", done);
  std::optional<ReaderEnd> end = done.waitFor(std::chrono::seconds(0));
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->eof);
  EXPECT_EQ(out->fd(), -1);
  EXPECT_EQ(s.log->fd(), -1);
  EXPECT_THAT(s.tail.last(0), ElementsAre("first", "last words"));
  EXPECT_THAT(s.echo, ElementsAre("first\n", "last words\n"));
  EXPECT_THAT(s.lines, ElementsAre("first", "last words"));
  EXPECT_EQ(readFile(dir.file("console.log")).value(), "first\nlast words\n");
}

// A reader stopped by a read deadline in the middle of a line hands the line
// on; the next reader, started with it, completes it, so no sink sees it
// split and the pipe and file stay usable.
TEST(ReaderTest, DeadlineHandsThePartialLineToTheNextReader) {
  testing::TempDir dir;
  Sinks s(dir.file("console.log"));
  PipeEnds pipe = makePipe().value();
  std::shared_ptr<OutputPipe> out = OutputPipe::make(std::move(pipe.read)).value();
  auto put = [&](std::string_view text) {
    ASSERT_EQ(::write(pipe.write.get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  };

  Mailbox<ReaderEnd> first;
  std::thread reader([&] { runReader(s.tail, s.echoFunc(), s.lineFunc(), out, s.log, "", first); });
  put("before\nhello wor");  // one write: the reader takes it in one read
  while (s.tail.last(0).empty()) std::this_thread::yield();
  // "before" in the tail shows that the read which also brought "hello wor" is done. A deadline
  // set earlier could stop the reader with nothing read.
  out->setReadDeadline(OutputPipe::Clock::now());
  reader.join();
  std::optional<ReaderEnd> end = first.waitFor(std::chrono::seconds(0));
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->eof);
  EXPECT_EQ(end->partial, "hello wor");
  ASSERT_NE(out->fd(), -1);
  EXPECT_EQ(readFile(dir.file("console.log")).value(), "before\n");

  // The old deadline is already past; it is cleared so that the second reader can wait for input.
  out->setReadDeadline(std::nullopt);
  put("ld\nafter\n");
  pipe.write.reset();
  Mailbox<ReaderEnd> second;
  runReader(s.tail, s.echoFunc(), s.lineFunc(), out, s.log, end->partial, second);
  EXPECT_TRUE(second.waitFor(std::chrono::seconds(0))->eof);
  EXPECT_THAT(s.tail.last(0), ElementsAre("before", "hello world", "after"));
  EXPECT_THAT(s.lines, ElementsAre("before", "hello world", "after"));
  EXPECT_EQ(readFile(dir.file("console.log")).value(), "before\nhello world\nafter\n");
}

TEST(InputPipeTest, BrokenPipeIsAnErrorNotASignal) {
  PipeEnds pipe = makePipe().value();
  std::unique_ptr<InputPipe> in = InputPipe::make(std::move(pipe.write)).value();
  // With its only read end closed, a write to the pipe fails with EPIPE and raises SIGPIPE, whose
  // default action would end the whole test process.
  pipe.read.reset();
  zarvo::Status s = in->write("quit\n", std::chrono::seconds(1));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "write server input: broken pipe");
}

TEST(InputPipeTest, FullPipeTimesOut) {
  PipeEnds pipe = makePipe().value();
  std::unique_ptr<InputPipe> in = InputPipe::make(std::move(pipe.write)).value();
  // The read end stays open in `pipe`, so the write finds the pipe full rather than broken and
  // gives up after its 20 ms.
  std::string block(1 << 20, 'x');  // more than a pipe holds; nobody reads
  zarvo::Status s = in->write(block, std::chrono::milliseconds(20));
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), ::testing::HasSubstr("no room in the pipe"));
}

}  // namespace
}  // namespace zarvo::supervisor
