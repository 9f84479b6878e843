/*
 * Performs one HTTP exchange per call on a libcurl easy handle made for it and freed on return. Do
 * sets the handle up, then blocks in curl_easy_perform while libcurl calls back into a Transfer on
 * Do's stack: the callbacks collect the body up to a cap, note the reason phrase and poll the
 * context. A callback can only abort, so the cause stays in the Transfer or the context, and Do
 * picks the error from there afterwards.
 */
#include "httpclient/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/redact.h"

namespace zarvo::httpclient {

namespace {

// The reason phrases of the codes a server may leave without one.
std::string_view standardReason(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // Any other code gives an empty view, which statusText prints as the number alone.
      return "";
  }
}

// What the callbacks of one transfer share.
struct Transfer {
  const Context* ctx;
  size_t max_body;
  Response response;
  bool too_large = false;
};

// A count other than the one given makes libcurl abort. The check comes before the append, so Body
// never passes the cap: with a cap of 10 and 8 bytes held, 2 more are kept, 3 more end the
// transfer.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * n;
  if (t->response.Body.size() + bytes > t->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->response.Body.append(data, bytes);
  return bytes;
}

// Keeps the reason phrase of the last status line (the final answer's,
// after redirects).
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // Cleared for each status line, so an answer without a phrase does not inherit "Found" from
    // the redirect before it.
    t->response.Reason.clear();
    size_t code = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the phrase starts at 13.
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) {
      std::string_view text = line.substr(reason + 1);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      t->response.Reason = text;
    }
  }
  return size * n;
}

// Nonzero aborts the transfer; this is how cancelling the context ends a wait before the time
// limit.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->done() ? 1 : 0;
}

}  // namespace

Curl::Curl(CurlConfig cfg) : cfg_(cfg) {}

Result<Response> Curl::Do(const Context& ctx, const Request& req) const {
  if (Status s = ctx.err(); !s) return fail(s.error());
  auto failure = [&](std::string_view text) {
    return failf("{} {}: {}", req.Method, redactText(req.URL), text);
  };
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return failure("cannot make a request");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : req.Headers) {
    // On failure the old list is untouched and still owned by headers. On success the head may be
    // the same pointer, so it is released before the reset, which would otherwise free the list
    // just extended.
    curl_slist* more = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (more == nullptr) return failure("cannot make a request");
    (void)headers.release();
    headers.reset(more);
  }

  Duration limit = cfg_.Timeout;
  if (auto left = ctx.remaining()) limit = std::min<Duration>(limit, *left);
  // The floor of 1 matters because libcurl takes 0 as no limit: 0.4 ms left would be cut to 0 and
  // wait without end.
  long timeout_ms = std::max<long>(
      1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));

  Transfer t{&ctx, cfg_.MaxBody, {}, false};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for timeouts, which are unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "zarvo");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this onProgress would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.Method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.Method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  // An empty POST, PUT or PATCH still goes through here, so that a length of 0 is set. libcurl
  // does not copy the body; req outlives the blocking call.
  if (!req.Body.empty() || req.Method == "POST" || req.Method == "PUT" || req.Method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.data());
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // The order matters: libcurl reports both kinds of abort in its own general words, so the
    // causes known here are tried first.
    if (t.too_large) return failure(fmt::format("answer larger than {} bytes", cfg_.MaxBody));
    if (Status s = ctx.err(); !s) return fail(s.error());
    return failure(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.response.Status = static_cast<int>(code);
  t.response.ContentLength = length;
  if (t.response.Reason.empty()) t.response.Reason = standardReason(t.response.Status);
  // The response is a member, so without the move its body would be copied.
  return std::move(t.response);
}

std::string statusText(const Response& r) {
  return r.Reason.empty() ? fmt::format("HTTP {}", r.Status)
                          : fmt::format("HTTP {} {}", r.Status, r.Reason);
}

}  // namespace zarvo::httpclient
