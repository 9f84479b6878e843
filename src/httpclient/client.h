// Outgoing HTTP: one request, one answer, bounded in time and size. The
// download-server checker and the relay client use it.
//
//   httpclient::Curl client({.Timeout = std::chrono::seconds(10)});
//   Result<httpclient::Response> r = client.Do(ctx, {.Method = "HEAD", .URL = url});
//   if (r) r->Status, r->ContentLength ...
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace zarvo::httpclient {

struct Request {
  std::string Method = "GET";  // "HEAD" asks for no body
  std::string URL;             // http or https only
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;  // sent when not empty
};

struct Response {
  int Status = 0;
  // The status line's reason phrase ("Not Found"); the standard one for the
  // code when the server sends none (HTTP/2).
  std::string Reason;
  int64_t ContentLength = -1;  // -1 when the server does not tell it
  std::string Body;            // empty for HEAD
};

// One request at a time per call; implementations are safe for concurrent
// calls.
class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and reads the answer. Any status is an answer; the
  // error is for a request that could not be made, sent or answered (the
  // context's end and the time limit included).
  virtual Result<Response> Do(const Context& ctx, const Request& req) const = 0;
};

struct CurlConfig {
  // The whole exchange, connection and redirects included.
  Duration Timeout = std::chrono::seconds(10);
  // An answer body longer than this fails the request.
  size_t MaxBody = 1 << 20;
};

// The client over libcurl: redirects followed (at most 10, http and https
// only), certificates verified, no cookies; the usual proxy variables of
// the environment apply.
class Curl final : public Client {
 public:
  explicit Curl(CurlConfig cfg = {});
  Result<Response> Do(const Context& ctx, const Request& req) const override;

 private:
  CurlConfig cfg_;
};

// "HTTP 404 Not Found": the status as a problem text.
std::string statusText(const Response& r);

}  // namespace zarvo::httpclient
