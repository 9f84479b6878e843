// The lanes of the HTTP server's workers: which requests are served first
// when the workers are busy. The API decides each request's lane (a
// classifier given in the server's Options); the worker pool keeps a queue
// for each.
#pragma once

namespace zarvo::httpserver {

enum class Lane {
  // Signed-in and token calls: served first, and the only ones the
  // reserved workers take.
  kAuthenticated,
  // Everyone else.
  kAnonymous,
  // Clients with recent sign-in failures: served last, and by few workers
  // at once.
  kLow,
};

}  // namespace zarvo::httpserver
