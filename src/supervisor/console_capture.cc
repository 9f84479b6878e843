#include "supervisor/console_capture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zarvo::supervisor {

namespace {

// The longest line copyLines builds: one just short of the cut, a full read
// buffer and the line feed added.
constexpr size_t kLongestLine = kLineCut + kReadBuffer + 1;

// Appends to the line buffer. Below one read buffer it grows geometrically;
// from there it takes room for the longest line at once, so that a long line
// is not copied again and again as it grows (each copy would hold the old
// and the new buffer together). Pages are only used as the line fills them.
void appendBounded(std::string& line, std::string_view bytes) {
  size_t need = line.size() + bytes.size();
  if (need > line.capacity()) {
    if (need < kReadBuffer) {
      line.reserve(std::min(std::max(need, 2 * line.capacity()), kReadBuffer));
    } else {
      line.reserve(std::max(need, kLongestLine));
    }
  }
  line.append(bytes);
}

}  // namespace

// The buffer holds unread bytes in [start, end). A line found whole in the
// buffer goes to the sink straight from it; only a line spread over several
// reads (or continuing `partial`) is gathered in `line`, which keeps its
// memory from line to line. The buffer counts as full when it holds 64 KiB
// without a line feed: that much joins the line, which is cut at 1 MiB.
CopyEnd copyLines(LineSink& sink, ByteSource& source, std::string partial) {
  std::string line = std::move(partial);
  std::vector<char> buf(kReadBuffer);
  size_t start = 0;
  size_t end = 0;
  for (;;) {
    const char* begin = buf.data() + start;
    const void* lf = std::memchr(begin, '\n', end - start);
    if (lf != nullptr) {
      size_t n = static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1;
      if (line.empty()) {
        sink.Write(std::string_view(begin, n));
      } else {
        appendBounded(line, std::string_view(begin, n));
        sink.Write(line);
        line.clear();
      }
      start += n;
      continue;
    }
    if (end - start == kReadBuffer) {
      appendBounded(line, std::string_view(begin, kReadBuffer));
      start = end = 0;
      if (line.size() >= kLineCut) {
        appendBounded(line, "\n");
        sink.Write(line);
        line.clear();
      }
      continue;
    }
    if (start > 0) {
      std::memmove(buf.data(), begin, end - start);
      end -= start;
      start = 0;
    }
    sink.Flush();
    Result<size_t> n = source.read(std::span<char>(buf.data() + end, kReadBuffer - end));
    if (!n) {
      appendBounded(line, std::string_view(buf.data(), end));
      return CopyEnd{std::move(line), n.error()};
    }
    end += *n;
  }
}

void lineFuncWrite(const LineFunc& fn, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t lf = bytes.find('\n');
    std::string_view piece = lf == std::string_view::npos ? bytes : bytes.substr(0, lf + 1);
    bytes.remove_prefix(piece.size());
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
    fn(piece);
  }
}

// A line from copyLines holds exactly one line feed, at its end, so the tail
// and the callback get it split already (what Write and lineFuncWrite would
// make of it, without scanning it again).
void ConsoleSinks::Write(std::string_view line) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  tail_.WriteLine(text);
  if (echo_ && !echo_(line)) return;
  if (on_line_) {
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    on_line_(text);
  }
  if (log_ != nullptr) (void)log_->write(line);
}

void ConsoleSinks::Flush() {
  if (log_ != nullptr) (void)log_->flush();
}

void runReader(ConsoleTail& tail, const WriteFunc& echo, const LineFunc& on_line,
               std::shared_ptr<OutputPipe> out, std::shared_ptr<LogFile> log, std::string partial,
               Mailbox<ReaderEnd>& done) {
  ConsoleSinks sinks(tail, echo, on_line, log.get());
  CopyEnd end = copyLines(sinks, *out, std::move(partial));
  if (is(end.err, ErrReadDeadline)) {
    sinks.Flush();
    done.put(ReaderEnd{false, std::move(end.pending)});
    return;
  }
  if (!end.pending.empty()) {
    end.pending += '\n';
    sinks.Write(end.pending);
  }
  out->close();
  if (log) log->close();
  done.put(ReaderEnd{true, ""});
}

}  // namespace zarvo::supervisor
