#include "etproto/console.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <span>

#include "base/quote.h"
#include "base/text.h"
#include "etproto/textutil.h"

namespace zarvo::etproto {
namespace {

using internal::parseInt;

constexpr std::size_t kMaxColumns = 5;
// The stock engine prints lastmsg as %7i straight after a name of 16 bytes or
// more, so 7 digits can be glued to the name.
constexpr std::size_t kLastMsgWidth = 7;

std::string_view trimRight(std::string_view s, char c) {
  std::size_t end = s.find_last_not_of(c);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// Up to `count` blank-separated tokens from the left of `line`; `rest` is
// what follows the last token's blank. Returns how many were found.
std::size_t leadingTokens(std::string_view line, std::span<std::string_view> tokens,
                          std::string_view& rest) {
  std::size_t found = 0;
  std::size_t pos = 0;
  while (found < tokens.size()) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) {
      pos = line.size();
      break;
    }
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    tokens[found++] = line.substr(pos, end - pos);
    pos = end == line.size() ? end : end + 1;
  }
  rest = line.substr(pos);
  return found;
}

bool allDigits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether a lastmsg column is the stock engine's glued form: a name's tail
// followed by exactly seven digits, which is no number on its own.
bool gluedLastMsg(std::string_view column) {
  return column.size() > kLastMsgWidth && !parseInt(column) &&
         allDigits(column.substr(column.size() - kLastMsgWidth));
}

// Fills columns[0..count) from the right end of `rest` and leaves the name
// in `rest`. False when the text runs out of blanks first.
bool trailingTokens(std::string_view& rest, std::span<std::string_view> columns) {
  for (std::size_t k = columns.size(); k-- > 0;) {
    rest = trimRight(rest, ' ');
    std::size_t blank = rest.rfind(' ');
    std::string_view column = blank == std::string_view::npos ? rest : rest.substr(blank + 1);
    if (k == 0 && gluedLastMsg(column)) {
      columns[0] = rest.substr(rest.size() - kLastMsgWidth);
      rest.remove_suffix(kLastMsgWidth);
      return true;
    }
    if (blank == std::string_view::npos) return false;
    columns[k] = column;
    rest = rest.substr(0, blank);
  }
  return true;
}

// Converts one number column, collecting its error.
int number(std::string_view text, std::vector<Error>& errors) {
  Result<int> n = parseInt(text);
  if (!n) {
    errors.push_back(std::move(n).error());
    return 0;
  }
  return *n;
}

// A row of the table: slot, score and ping (or a state word) from the left,
// `columns` blank-free columns from the right, the name in between.
Result<RconPlayer> parseRconPlayer(std::string_view line, std::size_t columns) {
  std::array<std::string_view, 3> lead;
  std::string_view rest;
  if (leadingTokens(line, lead, rest) < lead.size()) {
    return failf("rcon status line {}: want num score ping", quote(line));
  }
  std::array<std::string_view, kMaxColumns> trail;
  if (!trailingTokens(rest, std::span(trail).first(columns))) {
    return failf("rcon status line {}: want {} columns after the name", quote(line), columns);
  }
  RconPlayer p;
  std::vector<Error> errors;
  p.slot = number(lead[0], errors);
  p.score = number(lead[1], errors);
  if (lead[2] == "CNCT" || lead[2] == "ZMBI" || lead[2] == "DEMO") {
    p.state = lead[2];
  } else {
    p.ping = number(lead[2], errors);
  }
  p.name = internal::trimSpace(rest);
  p.last_msg = number(trail[0], errors);
  p.address = trail[1];
  p.qport = number(trail[2], errors);
  p.rate = number(trail[3], errors);
  if (!errors.empty()) return fail(wrap(join(errors), "rcon status line {}", quote(line)));
  return p;
}

// A heading line of the form "map: oasis" or "map      : oasis".
bool mapLine(std::string_view line, std::string& map) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || internal::trimSpace(line.substr(0, colon)) != "map") {
    return false;
  }
  map = internal::trimSpace(line.substr(colon + 1));
  return true;
}

const RE2& compiled(CvarPattern pattern) {
  // Compiled once, then only read: RE2 matching is safe from any thread.
  static const RE2 etded{kETDedCvarPattern};
  static const RE2 etlded{kETLDedCvarPattern};
  return pattern == CvarPattern::kETDed ? etded : etlded;
}

}  // namespace

// Walks the lines once: headings until the "---" separator, rows after it.
Result<RconStatus> parseRconStatus(std::string_view text, int columns) {
  assert(columns >= 4 && columns <= static_cast<int>(kMaxColumns));
  RconStatus status;
  bool in_table = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = trimRight(text.substr(0, nl), '\r');
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!in_table) {
      if (line.starts_with("---")) {
        in_table = true;
      } else {
        mapLine(line, status.map);
      }
      continue;
    }
    if (internal::trimSpace(line).empty()) continue;
    Result<RconPlayer> player = parseRconPlayer(line, static_cast<std::size_t>(columns));
    if (!player) return fail(std::move(player).error());
    status.players.push_back(std::move(*player));
  }
  if (!in_table) return failf("rcon status: no player table");
  return status;
}

namespace {

// The flag characters, each its own print, before the print of the rest of
// a line (which starts with a blank).
std::size_t flagColumns(CvarPattern pattern) { return pattern == CvarPattern::kETDed ? 7 : 12; }

// The start of a cut line: the flag columns, the name, the value's opening
// quote, and whatever of the line came through.
const RE2& cutPattern(CvarPattern pattern) {
  static const RE2 etded{R"re(^[A-Za-z ]{8}(\w+) "(.*)$)re"};
  static const RE2 etlded{R"re(^[^"\r\n]{13}(\w+) +"(.*)$)re"};
  return pattern == CvarPattern::kETDed ? etded : etlded;
}

}  // namespace

// Line by line: a line that reaches past what one print of the rest of a
// line can hold was cut, and the next cvar's line runs on straight after
// the cut.
CvarListing parseCvarListing(std::string_view text, CvarPattern pattern) {
  const RE2& re = compiled(pattern);
  const RE2& cut = cutPattern(pattern);
  const std::size_t cut_at = flagColumns(pattern) + kConsolePrintCut;
  CvarListing listing;
  std::array<re2::StringPiece, 3> groups;
  auto read = [&](std::string_view line, const RE2& pattern_of, bool was_cut) {
    re2::StringPiece piece(line.data(), line.size());
    if (!pattern_of.Match(piece, 0, piece.size(), RE2::ANCHOR_BOTH, groups.data(), groups.size())) {
      return;
    }
    std::string key = toLower(std::string_view(groups[1]));
    if (was_cut) {
      if (std::ranges::find(listing.cut, key) == listing.cut.end()) listing.cut.push_back(key);
    } else {
      std::erase(listing.cut, key);
    }
    listing.cvars.insert_or_assign(std::move(key), std::string(std::string_view(groups[2])));
  };
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (line.size() >= cut_at) {
      read(line.substr(0, cut_at), cut, true);
      line.remove_prefix(cut_at);
    }
    read(trimRight(line, '\r'), re, false);
  }
  return listing;
}

InfoMap parseCvars(std::string_view text, CvarPattern pattern) {
  return parseCvarListing(text, pattern).cvars;
}

std::optional<std::string> parseCvarPrint(std::string_view text, std::string_view name) {
  std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  std::string head = "\"" + std::string(name) + "\" is:";
  if (line.size() < head.size() || toLower(line.substr(0, head.size())) != toLower(head)) {
    return std::nullopt;
  }
  line.remove_prefix(head.size());
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  // The value ends at "^7\"" followed by the end of the line or by what the
  // engines print after it: ", the default" or " default:\"...\"".
  for (std::size_t end = line.find("^7\""); end != std::string_view::npos;
       end = line.find("^7\"", end + 1)) {
    std::string_view after = line.substr(end + 3);
    if (after.empty() || after == "\r" || after.starts_with(", the default") ||
        after.starts_with(" default:\"")) {
      return std::string(line.substr(0, end));
    }
  }
  return std::nullopt;
}

std::optional<RconEcho> findRconEcho(std::string_view line, std::string_view from) {
  if (from.empty()) return std::nullopt;
  // ET: Legacy's time stamp: blanks, digits, one blank.
  size_t digits = line.find_first_not_of(' ');
  size_t after =
      digits == std::string_view::npos ? digits : line.find_first_not_of("0123456789", digits);
  if (after != std::string_view::npos && after > digits && line[after] == ' ') {
    line.remove_prefix(after + 1);
  }
  constexpr std::string_view kHead = "Rcon from ";
  if (!line.starts_with(kHead)) return std::nullopt;
  line.remove_prefix(kHead.size());
  if (!line.starts_with(from) || line.substr(from.size()).substr(0, 1) != ":") return std::nullopt;
  std::string_view port = line.substr(from.size() + 1);
  return RconEcho{.commandOnNextLine =
                      port.ends_with(':') && port.find(' ') == std::string_view::npos};
}

}  // namespace zarvo::etproto
