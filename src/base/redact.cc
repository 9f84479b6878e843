/*
 * Cuts a text into URLs and the free text between them, and hides secrets in each by its own rule.
 * URLs lose their user part and query, while free text loses the values of pairs with a secret
 * name. Both scanning loops copy pieces to the output and keep in `done` the end of what has been
 * copied.
 */
#include "base/redact.h"

#include <cctype>

#include "base/text.h"

namespace zarvo {

namespace {

bool urlSchemeByte(char c) {
  // The cast matters because isalnum is undefined for a negative char, which a byte of UTF-8 text
  // can be.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool nameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

// Where a URL or a value ends in free text.
bool redactStop(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

// One URL (scheme to its end) without its user part and its query.
std::string hideInURL(std::string_view url) {
  // The caller must pass a text that holds "://".
  size_t host = url.find("://") + 3;
  size_t end = url.find_first_of("/?#", host);
  std::string_view authority = url.substr(host, end == std::string_view::npos ? end : end - host);
  std::string out(url.substr(0, host));
  // The last '@' is taken, so a password that itself holds one is hidden whole: "bob:p@w@host"
  // gives "***@host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out += kHidden;
    out += authority.substr(at);
  } else {
    out += authority;
  }
  if (end == std::string_view::npos) return out;
  std::string_view rest = url.substr(end);
  size_t query = rest.find_first_of("?#");
  out += rest.substr(0, query);
  if (query != std::string_view::npos) {
    // The '?' or '#' stays to show that something followed it; a fragment after a query goes with
    // it.
    out += rest[query];
    out += kHidden;
  }
  return out;
}

// `text` with the values of secret "name=value" pairs hidden.
std::string hidePairs(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    // Walks back over the name, but never into text already copied.
    size_t start = eq;
    while (start > done && nameByte(text[start - 1])) --start;
    if (start == eq || !secretName(text.substr(start, eq - start))) continue;
    size_t end = eq + 1;
    // '=' does not end a value, so "Cookie=zarvo_session=abc" becomes "Cookie=***".
    while (end < text.size() && !redactStop(text[end]) && text[end] != '&' && text[end] != ',' &&
           text[end] != ';') {
      ++end;
    }
    if (end == eq + 1) continue;
    out += text.substr(done, eq + 1 - done);
    out += kHidden;
    done = end;
    // The loop searches from eq + 1, which is the end of the hidden value.
    eq = end - 1;
  }
  out += text.substr(done);
  return out;
}

}  // namespace

bool secretName(std::string_view name) {
  std::string lower = toLower(name);
  for (std::string_view word :
       {"pass", "token", "secret", "key", "cookie", "auth", "proof", "credential"}) {
    // A match anywhere in the name is enough, so "relayToken" counts, and so does "monkey".
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string redactText(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 3)) {
    if (mark < done) continue;
    // Finds the scheme by walking back from the mark, stopping at the end of the previous URL.
    size_t start = mark;
    while (start > done && urlSchemeByte(text[start - 1])) --start;
    if (start == mark) continue;  // "://" with no scheme before it
    size_t end = mark + 3;
    while (end < text.size() && !redactStop(text[end])) ++end;
    out += hidePairs(text.substr(done, start - done));
    out += hideInURL(text.substr(start, end - start));
    done = end;
    mark = end - 3;  // the next search starts at the end of this URL
  }
  out += hidePairs(text.substr(done));
  return out;
}

}  // namespace zarvo
