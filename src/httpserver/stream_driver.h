// The server's side of a Stream: ties it to a connection, feeds the
// library's content reader from it, and lets go of it when the request
// ends. Private to the HTTP server.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "httpserver/stream.h"

namespace zarvo::httpserver {

class StreamDriver {
 public:
  // From the I/O thread, as the answer is queued: `connection` is the
  // library's connection, `fd` its socket.
  static void attach(Stream& s, void* connection, int fd);
  // Before the request's end is reported and its socket closed: later
  // writes are refused, and nothing touches the connection any more.
  static void detach(Stream& s);
  // The library's content reader: bytes copied, 0 after suspending the
  // connection (nothing queued), or the library's end-of-stream / error
  // marks.
  static ssize_t read(Stream& s, char* buf, size_t max);
};

}  // namespace zarvo::httpserver
