// The in-memory tail of the game's console: a ring of its last lines, served
// by the API's log view. Thread-safe: the console reader writes while API
// requests read.
//
//   ConsoleTail tail(1000);
//   tail.Write("map oasis\n");
//   std::vector<std::string> lines = tail.last(100);   // oldest first
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::supervisor {

class ConsoleTail {
 public:
  // A ring of `size` lines, at least 1.
  explicit ConsoleTail(int size);

  // Stores the lines of `bytes`: one final line feed is dropped, the rest is
  // split at every line feed and each piece (empty ones included) takes a
  // slot, replacing the oldest line once the ring is full. A carriage return
  // stays part of its line.
  void Write(std::string_view bytes);

  // Stores one line given without its line feed. Precondition: `line` holds
  // no line feed (for the console reader, which has already split).
  void WriteLine(std::string_view line);

  // The stored lines oldest first; when 0 < n < their number, only the last
  // n of them.
  std::vector<std::string> last(int n) const;

 private:
  void store(std::string_view line);  // mu_ held

  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_; fixed size
  size_t next_ = 0;                 // guarded by mu_: slot written next
  bool full_ = false;               // guarded by mu_: the ring has wrapped
};

}  // namespace zarvo::supervisor
