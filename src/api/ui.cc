// The web interface's files.
#include <array>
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
// index.html named in full, are redirected to the folder's own path.
void serveUI(Call& call, const FileTree& files) {
  setHeader(call.res, "Content-Security-Policy", kContentSecurityPolicy);
  setHeader(call.res, "Referrer-Policy", "no-referrer");
  setHeader(call.res, "Cache-Control", "no-cache");
  std::string_view path = call.path;
  std::string_view name = path.substr(1);
  if (path.ends_with("/index.html")) return moved(call, path.substr(0, path.size() - 10));
  if (name.empty() || name.ends_with('/')) {
    std::string index = std::string(name) + "index.html";
    if (std::optional<std::string_view> page = files.File(index)) {
      call.res.status = 200;
      return call.res.set_content(page->data(), page->size(), "text/html; charset=utf-8");
    }
  } else if (std::optional<std::string_view> file = files.File(name)) {
    call.res.status = 200;
    return call.res.set_content(file->data(), file->size(), std::string(contentType(name)));
  } else if (files.IsDir(name)) {
    return moved(call, std::string(path) + "/");
  }
  writeText(call.res, 404, "404 page not found");
}

}  // namespace zarvo::api
