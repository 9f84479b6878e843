// Pieces of request targets: the path and the query, percent-decoding and
// -encoding, and the clean form of a path. Pure functions (private to the
// API).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo::api {

// The raw path and the raw query of a request target ("/a/b?x=1" gives
// "/a/b" and "x=1").
struct Target {
  std::string_view path;
  std::string_view query;
};
Target splitTarget(std::string_view target);

// The text with %XX escapes decoded (and '+' as a blank when
// `plus_is_blank`); nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plus_is_blank);

// The path with every byte escaped except letters, digits, "-._~", "/" and
// the sub-delimiters "!$&'()*+,;=:@", fit for a Location header: a
// backslash, a blank, a control byte or a non-ASCII byte never reaches it
// as such.
std::string escapePath(std::string_view path);

// The query as it stands, with the bytes a header may not hold (control,
// non-ASCII, blank, backslash) escaped.
std::string escapeQuery(std::string_view query);

// The first value of `key` in a raw query ("a=1&b=x+y"), decoded with '+'
// as a blank; pairs that do not decode are passed over. Nothing when the key
// is absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

// The clean form of an absolute path: no doubled slashes, no "." or ".."
// segments (".." above the root stays at the root), a trailing slash kept
// ("/a/./b/" gives "/a/b/", "/a/b/.." gives "/a", "//" gives "/").
std::string cleanPath(std::string_view path);

}  // namespace zarvo::api
