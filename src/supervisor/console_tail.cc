#include "supervisor/console_tail.h"

#include <algorithm>

namespace zarvo::supervisor {

ConsoleTail::ConsoleTail(int size) : lines_(static_cast<size_t>(std::max(size, 1))) {}

void ConsoleTail::Write(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
  std::lock_guard lock(mu_);
  for (;;) {
    size_t lf = bytes.find('\n');
    store(bytes.substr(0, lf));
    if (lf == std::string_view::npos) return;
    bytes.remove_prefix(lf + 1);
  }
}

void ConsoleTail::WriteLine(std::string_view line) {
  std::lock_guard lock(mu_);
  store(line);
}

// Slots are reused in place; a slot whose buffer is far larger than its new
// line gets a fitting one, so that a burst of long lines does not keep the
// whole ring at their size.
void ConsoleTail::store(std::string_view line) {
  std::string& slot = lines_[next_];
  if (slot.capacity() > 4 * line.size() + 256) {
    slot = std::string(line);
  } else {
    slot.assign(line);
  }
  next_ = (next_ + 1) % lines_.size();
  if (next_ == 0) full_ = true;
}

std::vector<std::string> ConsoleTail::last(int n) const {
  std::lock_guard lock(mu_);
  size_t count = full_ ? lines_.size() : next_;
  size_t want = (n > 0 && static_cast<size_t>(n) < count) ? static_cast<size_t>(n) : count;
  std::vector<std::string> out;
  out.reserve(want);
  size_t start = full_ ? next_ : 0;
  for (size_t i = count - want; i < count; ++i) out.push_back(lines_[(start + i) % lines_.size()]);
  return out;
}

}  // namespace zarvo::supervisor
