// The engine's print path (Com_Printf): every print goes either to the
// console on standard error or, while a remote-console command runs, into
// the 240-byte answer buffer that is sent as "print\n" datagrams.
//
//   Console console(Flavour::kLegacy, write_stderr, server_time);
//   console.Print("Opening IP socket: 127.0.0.1:27960\n");
//   // stderr: "       0 Opening IP socket: 127.0.0.1:27960\n"
#ifndef ETSIM_CONSOLE_H_
#define ETSIM_CONSOLE_H_

#include <functional>
#include <string>
#include <string_view>

#include "text.h"

namespace etsim {

class Console {
 public:
  using Sink = std::function<void(std::string_view)>;

  // `out` receives each console write (one per print, as the engines write
  // unbuffered); `server_time` gives the ET: Legacy line stamp.
  Console(Flavour flavour, Sink out, std::function<int()> server_time);

  // One print call of the engine.
  void Print(std::string_view text);

  // Starts collecting prints for a remote-console answer; `flush` gets each
  // datagram's text (without "print\n"). Prints are not shown on the console
  // meanwhile, as in the engines.
  void BeginRedirect(Sink flush);
  // Sends what is left (an empty text when nothing was printed) and returns
  // to the console.
  void EndRedirect();
  bool Redirecting() const { return static_cast<bool>(flush_); }

  // Between these two, console writes are gathered into large blocks (for
  // floods, where one write per line would cost more than the lines).
  void BeginBatch() { batching_ = true; }
  void EndBatch();

  // ET: Legacy's com_ansiColor: colour codes, newlines and backslashes
  // become ANSI sequences on the console (not in remote answers).
  void SetAnsi(bool on) { ansi_ = on; }

  // The answer buffer holds 240 bytes, so 239 characters.
  static constexpr size_t kRedirectChars = 239;

 private:
  std::string Ansi(std::string_view text) const;

  Flavour flavour_;
  Sink out_;
  std::function<int()> server_time_;
  bool ansi_ = false;
  bool at_line_start_ = true;
  Sink flush_;
  std::string buffer_;
  bool batching_ = false;
  std::string batch_;
};

}  // namespace etsim

#endif  // ETSIM_CONSOLE_H_
