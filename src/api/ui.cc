// The web interface's files.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "api/impl.h"
#include "api/urls.h"

namespace zarvo::api {

namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self'; img-src 'self' "
    "data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".gif", "image/gif"},
    {".ico", "image/vnd.microsoft.icon"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
}};

std::string_view contentType(std::string_view path) {
  for (const auto& [extension, type] : kContentTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

// Whether the If-None-Match header names the tag: "*", or one entry of the
// list equal to it (a weak "W/" entry compares by its opaque part).
bool matches(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    size_t start = header.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    header.remove_prefix(start);
    if (header.starts_with('*')) return true;
    if (header.starts_with("W/")) header.remove_prefix(2);
    size_t end = header.size();
    if (header.starts_with('"')) {
      size_t close = header.find('"', 1);
      end = close == std::string_view::npos ? header.size() : close + 1;
    } else {
      end = std::min(header.find(','), header.size());
    }
    if (header.substr(0, end) == etag) return true;
    header.remove_prefix(end);
  }
  return false;
}

// Whether the Accept-Encoding header takes gzip: named (or "*") without a
// zero weight.
bool takesGzip(std::string_view header) {
  bool any = false, gzip = false, gzipNamed = false;
  while (!header.empty()) {
    size_t comma = std::min(header.find(','), header.size());
    std::string_view item = header.substr(0, comma);
    header.remove_prefix(std::min(comma + 1, header.size()));
    size_t semi = std::min(item.find(';'), item.size());
    std::string_view coding = item.substr(0, semi), params = item.substr(semi);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
      coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    std::string lower;
    for (char c : coding) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    bool refused = false;
    if (size_t q = params.find("q="); q != std::string_view::npos) {
      std::string_view weight = params.substr(q + 2);
      refused = true;
      for (char c : weight) {
        if (c >= '1' && c <= '9') refused = false;
        if (c == ';' || c == ' ') break;
      }
    }
    if (lower == "gzip" || lower == "x-gzip") {
      gzipNamed = true;
      gzip = !refused;
    } else if (lower == "*") {
      any = !refused;
    }
  }
  return gzipNamed ? gzip : any;
}

// Answers with the file, or 304 when the caller holds the same copy.
void serveFile(Call& call, const FileTree::Entry& file, std::string_view type) {
  setHeader(call.res, "ETag", file.etag);
  if (!file.gzip.empty()) setHeader(call.res, "Vary", "Accept-Encoding");
  if (matches(call.header("If-None-Match"), file.etag)) {
    call.res.status = 304;
    return;
  }
  call.res.status = 200;
  if (!file.gzip.empty() && takesGzip(call.header("Accept-Encoding"))) {
    setHeader(call.res, "Content-Encoding", "gzip");
    call.res.body.assign(file.gzip.data(), file.gzip.size());
  } else {
    call.res.body.assign(file.data.data(), file.data.size());
  }
  setHeader(call.res, "Content-Type", type);
}

void moved(Call& call, std::string_view to) {
  std::string location = escapePath(to);
  if (!call.query.empty()) {
    location += '?';
    location += escapeQuery(call.query);
  }
  setHeader(call.res, "Location", location);
  writeText(call.res, 301, "Moved Permanently");
}

}  // namespace

// The call's path is clean and absolute (the router saw to it). A folder
// serves its index.html; a folder named without its final slash, and an
// index.html named in full, are redirected to the folder's own path. Files
// carry their ETag (a matching If-None-Match gets 304) and go out gzipped
// to a caller that takes it when the build made a smaller copy.
void serveUI(Call& call, const FileTree& files) {
  setHeader(call.res, "Content-Security-Policy", kContentSecurityPolicy);
  setHeader(call.res, "Referrer-Policy", "no-referrer");
  setHeader(call.res, "Cache-Control", "no-cache");
  std::string_view path = call.path;
  std::string_view name = path.substr(1);
  if (path.ends_with("/index.html")) return moved(call, path.substr(0, path.size() - 10));
  if (name.empty() || name.ends_with('/')) {
    std::string index = std::string(name) + "index.html";
    if (const FileTree::Entry* page = files.Find(index)) {
      return serveFile(call, *page, "text/html; charset=utf-8");
    }
  } else if (const FileTree::Entry* file = files.Find(name)) {
    return serveFile(call, *file, contentType(name));
  } else if (files.IsDir(name)) {
    return moved(call, std::string(path) + "/");
  }
  writeText(call.res, 404, "404 page not found");
}

}  // namespace zarvo::api
