/*
 * Splits, decodes, escapes and normalises request targets without keeping any state. queryValue
 * relies on percentDecode for both halves of a pair, and the two escape functions share
 * appendEscaped. cleanPath compares raw text and does not decode, so a caller that wants "%2e%2e"
 * treated as ".." must decode first and clean afterwards.
 */
#include "api/urls.h"

#include <vector>

namespace zarvo::api {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Takes an unsigned char so that the shift stays within the table: byte 0xC3 gives indexes 12 and
// 3, hence "%C3", where a negative char would index before its start.
void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

// Both views point into the argument, which must outlive the result. Only the first '?' splits;
// later ones stay in the query.
Target splitTarget(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> percentDecode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%20" passes with 2 < 3, while "%4" stops here with
      // 2 >= 2.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string escapePath(std::string_view path) {
  // '%' is not kept, so the path must come in decoded; "%20" would turn into "%2520".
  static constexpr std::string_view kKept = "/!$&'()*+,;=:@";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || kKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string escapeQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (char ch : query) {
    auto c = static_cast<unsigned char>(ch);
    // '%' passes through, so escapes already in the query are not doubled.
    if (c <= 0x20 || c >= 0x7F || ch == '\\' || ch == '"' || ch == '<' || ch == '>') {
      appendEscaped(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    // A pair without '=' counts as present with an empty value, which differs from an absent key.
    std::string_view raw_value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    std::optional<std::string> k = percentDecode(raw_key, true);
    std::optional<std::string> v = percentDecode(raw_value, true);
    if (k && v && *k == key) return v;
  }
  return std::nullopt;
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  // The bound includes path.size() so that an empty remainder is still a valid substr; the next
  // start then lies past the end and stops the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out.push_back('/');
    out.append(segment);
  }
  // "/a/.." leaves no segments and still gives "/", and "/a/b/" gets back the slash that splitting
  // dropped.
  if (out.empty() || path.ends_with('/')) out.push_back('/');
  return out;
}

}  // namespace zarvo::api
