#include "console.h"

#include <utility>

namespace etsim {

Console::Console(Flavour flavour, Sink out, std::function<int()> server_time)
    : flavour_(flavour), out_(std::move(out)), server_time_(std::move(server_time)) {}

void Console::Print(std::string_view text) {
  if (flush_) {
    // Flush before a print that does not fit; a print longer than the
    // whole buffer keeps only what fits.
    if (buffer_.size() + text.size() > kRedirectChars) {
      flush_(buffer_);
      buffer_.clear();
    }
    buffer_.append(text.substr(0, kRedirectChars - buffer_.size()));
    return;
  }
  if (text.empty()) return;
  std::string line;
  // ET: Legacy stamps the server time on the first line of a print that
  // starts a new line, and on no other line of it.
  if (flavour_ == Flavour::kLegacy && at_line_start_) {
    line = Sprintf("%8i ", server_time_ ? server_time_() : 0);
  }
  line += ansi_ ? Ansi(text) : std::string(text);
  at_line_start_ = text.back() == '\n';
  if (!batching_) {
    out_(line);
    return;
  }
  batch_ += line;
  if (batch_.size() >= 64 * 1024) {
    out_(batch_);
    batch_.clear();
  }
}

void Console::EndBatch() {
  batching_ = false;
  if (!batch_.empty()) out_(batch_);
  batch_.clear();
}

void Console::BeginRedirect(Sink flush) {
  flush_ = std::move(flush);
  buffer_.clear();
}

void Console::EndRedirect() {
  if (!flush_) return;
  Sink flush = std::move(flush_);
  flush_ = nullptr;
  flush(buffer_);
  buffer_.clear();
}

std::string Console::Ansi(std::string_view text) const {
  // Quake colour digits to ANSI foreground colours; white resets.
  static constexpr int kColors[8] = {30, 31, 32, 33, 34, 36, 35, 0};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsColorCode(text, i)) {
      int color = kColors[(text[i + 1] - '0') & 7];
      out += color ? Sprintf("\033[1;%dm", color) : std::string("\033[0m");
      ++i;
    } else if (c == '\n' || c == '\\') {
      out += "\033[0m";
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace etsim
