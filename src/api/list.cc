/*
 * Builds the JSON of lists and players, and turns a client's ordering text into sorted row
 * positions. parseOrdering changes column names into positions in one of the static tables here;
 * the header's templates call that table's functions to fill one row of values per entry;
 * compareRows and sortedOrder then see only those rows. A SortKey therefore has meaning only with
 * the table whose names it was parsed against. Text columns, apart from addresses, are case-mapped
 * through one locale object shared by the whole process.
 */
#include "api/list.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

#include "api/respond.h"
#include "api/urls.h"
#include "base/number.h"
#include "base/quote.h"
#include "base/text.h"
#include "etproto/game.h"
#include "etproto/text.h"
#include "monitor/player.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

Json page(Json results) { return page(std::move(results), std::nullopt); }

Json page(Json results, std::optional<Json> meta) {
  Json j = Json::object();
  // Has to be read before `results` is moved from below. It counts the entries of this array, not
  // of a longer list they may be cut from.
  j["count"] = results.size();
  j["next"] = nullptr;
  j["previous"] = nullptr;
  j["results"] = std::move(results);
  if (meta) j["meta"] = std::move(*meta);
  return j;
}

void to_json(Json& j, const Session& session) {
  j = Json::object();
  j["slot"] = session.slot;
  if (!session.team.empty()) j["team"] = session.team;
  // Numbers are written even when 0, so a client can tell a score of 0 from a missing session.
  j["score"] = session.score;
  j["ping"] = session.ping;
  if (!session.state.empty()) j["state"] = session.state;
  if (!session.address.empty()) j["address"] = session.address;
}

void to_json(Json& j, const LastSeen& seen) {
  j = Json::object();
  j["address"] = seen.address;
  j["at"] = seen.at;
}

void to_json(Json& j, const Player& player) {
  j = Json::object();
  if (!player.guid.empty()) j["guid"] = player.guid;
  j["name"] = player.name;
  if (!player.name_raw.empty()) j["name_raw"] = player.name_raw;
  // Tests for presence, not value: a known level of 0 is still written.
  if (player.level) j["level"] = *player.level;
  j["bot"] = player.bot;
  j["connected"] = player.connected;
  if (player.session) j["session"] = *player.session;
  if (player.last_seen) j["last_seen"] = *player.last_seen;
}

std::optional<int> positiveParam(const Call& call, std::string_view name, int fallback, int most) {
  std::optional<std::string> text = call.queryParam(name);
  if (!text) return fallback;
  std::optional<int> value = parseInteger<int>(*text);
  // With `most` at 100, "0" and "101" both give nullopt. The fallback is returned without this
  // check.
  if (!value || *value < 1 || *value > most) return std::nullopt;
  return value;
}

// Other parameters keep their order and the new page goes last: "page=2&limit=5&&q=a" with page 3
// gives "limit=5&q=a&page=3".
std::string pageLink(const Call& call, int page) {
  std::string query;
  std::string_view rest = call.query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // The last pair has no "&" after it. npos + 1 wraps to 0, so without this case `rest` would
    // never shrink and the loop would not end.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty() || pair == "page" || pair.starts_with("page=")) continue;
    query += pair;
    query += '&';
  }
  return escapePath(call.path) + "?" + escapeQuery(query) + fmt::format("page={}", page);
}

Player livePlayer(const monitor::Player& p) {
  Player player;
  player.guid = p.guid;
  player.name = p.name;
  player.name_raw = p.name_raw;
  player.bot = monitor::isBot(p);
  player.connected = true;
  // Set together with `connected`, which keeps the rule that a session is present exactly when the
  // player is connected.
  player.session = Session{
      .slot = p.slot,
      .team = std::string(etproto::TeamName(p.team)),
      .score = p.score,
      .ping = p.ping,
      .state = p.state,
      .address = p.address,
  };
  return player;
}

namespace {

// The C library's Unicode tables, without touching the process's locale.
locale_t utf8Locale() {
  // Created once, on first use, and kept for the life of the process. If newlocale fails the value
  // is null, and mapRune then changes ASCII letters only.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t mapRune(char32_t rune, bool upper, locale_t locale) {
  // ASCII skips the tables and is shifted by 32, the distance between the two cases. Other
  // characters stay unchanged when there is no locale.
  if (rune >= 0x80 && locale != locale_t{}) {
    return static_cast<char32_t>(upper ? ::towupper_l(rune, locale) : ::towlower_l(rune, locale));
  }
  if (upper && rune >= 'a' && rune <= 'z') return rune - ('a' - 'A');
  if (!upper && rune >= 'A' && rune <= 'Z') return rune + ('a' - 'A');
  return rune;
}

std::string mapCase(std::string_view text, bool upper) {
  locale_t locale = utf8Locale();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    DecodedRune r = decodeRune(text);
    // A replacement character of size 1 marks a byte that is not UTF-8, which is copied as it is.
    // A real U+FFFD in the text takes three bytes and goes the other way.
    if (r.rune == kReplacementChar && r.size == 1) {
      out.push_back(text[0]);
    } else {
      appendUTF8(out, mapRune(r.rune, upper, locale));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

// Colour codes are removed so that names sort by the letters a player sees.
std::string lowerName(std::string_view name) { return unicodeLower(etproto::StripColors(name)); }

int64_t teamRank(std::string_view team) {
  if (team == "axis") return 0;
  if (team == "allies") return 1;
  if (team == "spectator") return 2;
  if (team == "connecting") return 3;
  // Unknown and empty team names share the last rank, so they compare equal.
  return 4;
}

using S = masters::Server;
bool offline(const S& s) { return !s.Online; }

// A third function marks entries without a value. The 0 that "humans" falls back to is thus never
// sorted on, as sortRow asks `missing` first.
const Column<S> kServerColumns[] = {
    {"name", [](const S& s) -> SortValue { return lowerName(s.Name); }, offline},
    {"address", [](const S& s) -> SortValue { return s.Address; }},
    {"map", [](const S& s) -> SortValue { return unicodeLower(s.Map); }, offline},
    {"mod", [](const S& s) -> SortValue { return unicodeLower(s.Mod); }, offline},
    {"players", [](const S& s) -> SortValue { return int64_t{s.Players}; }, offline},
    {"humans", [](const S& s) -> SortValue { return int64_t{s.Humans.value_or(0)}; },
     [](const S& s) { return !s.Humans.has_value(); }},
    {"max_players", [](const S& s) -> SortValue { return int64_t{s.MaxPlayers}; }, offline},
    {"online", [](const S& s) -> SortValue { return s.Online; }},
    {"password", [](const S& s) -> SortValue { return s.Password; }, offline},
    {"masters", [](const S& s) -> SortValue { return static_cast<int64_t>(s.Masters.size()); }},
};

using P = Player;
// Guards the columns that dereference p.session: sortRow must ask this before it calls their value
// function.
bool noSession(const P& p) { return !p.session.has_value(); }

// The live player columns first: livePlayerColumns() is a prefix.
const Column<P> kPlayerColumns[] = {
    {"name", [](const P& p) -> SortValue { return lowerName(p.name); }},
    {"bot", [](const P& p) -> SortValue { return p.bot; }},
    {"slot", [](const P& p) -> SortValue { return int64_t{p.session->slot}; }, noSession},
    {"team", [](const P& p) -> SortValue { return teamRank(p.session->team); }, noSession},
    {"score", [](const P& p) -> SortValue { return int64_t{p.session->score}; }, noSession},
    {"ping", [](const P& p) -> SortValue { return int64_t{p.session->ping}; }, noSession},
    {"connected", [](const P& p) -> SortValue { return p.connected; }},
    {"level", [](const P& p) -> SortValue { return int64_t{p.level.value_or(0)}; },
     [](const P& p) { return !p.level.has_value(); }},
    {"guid", [](const P& p) -> SortValue { return unicodeUpper(p.guid); },
     [](const P& p) { return p.guid.empty(); }},
};
// Covers "name" to "ping". A column added to or taken from that leading part has to change this
// number too.
constexpr size_t kLivePlayerColumns = 6;

std::string columnList(std::span<const std::string_view> names) {
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (std::string_view name : sorted) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// -1, 0 or 1 as a sorts before, with or after b for one key.
int compareCells(const std::optional<SortValue>& a, const std::optional<SortValue>& b,
                 bool descending) {
  // Decided before the direction is looked at, which keeps missing values last when descending as
  // well.
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  if (*a == *b) return 0;
  // Both cells come from the same column and so hold the same type; a variant holding different
  // types would compare by type, not value.
  bool less = *a < *b;
  // For 3 against 5, `less` is true: ascending gives -1, descending gives 1.
  return (less != descending) ? -1 : 1;
}

}  // namespace

std::string unicodeLower(std::string_view text) { return mapCase(text, false); }
std::string unicodeUpper(std::string_view text) { return mapCase(text, true); }

std::span<const Column<masters::Server>> serverColumns() { return kServerColumns; }
std::span<const Column<Player>> livePlayerColumns() {
  return std::span<const Column<Player>>(kPlayerColumns).first(kLivePlayerColumns);
}
std::span<const Column<Player>> allPlayerColumns() { return kPlayerColumns; }

Result<std::vector<SortKey>> parseOrdering(std::string_view ordering,
                                           std::span<const std::string_view> names) {
  // Four commas already mean five keys. Counting them first bounds the work before anything is
  // split.
  if (static_cast<size_t>(std::count(ordering.begin(), ordering.end(), ',')) >= kMaxOrderingKeys) {
    return failf("ordering: at most {} keys", kMaxOrderingKeys);
  }
  std::vector<SortKey> keys;
  size_t start = 0;
  // The "<=" lets a trailing comma produce an empty last key, so "name," is refused as an unknown
  // column. An empty text would be refused likewise, but ordered() returns before parsing one.
  while (start <= ordering.size()) {
    // Without another comma this becomes the text's size, and `start` then moves one past it,
    // which ends the loop.
    size_t comma = std::min(ordering.find(',', start), ordering.size());
    std::string_view key = trimSpace(ordering.substr(start, comma - start));
    start = comma + 1;
    bool descending = key.starts_with('-');
    // Only one dash is taken off, and no trimming follows: "--name" and "- name" are both unknown
    // columns.
    if (descending) key.remove_prefix(1);
    auto found = std::find(names.begin(), names.end(), key);
    if (found == names.end()) {
      return failf("ordering: unknown column {}, want one of {}", quote(key), columnList(names));
    }
    size_t column = static_cast<size_t>(found - names.begin());
    // Compares positions and ignores direction, so "name,-name" is refused.
    for (const SortKey& earlier : keys) {
      if (earlier.column == column) return failf("ordering: column {} given twice", quote(key));
    }
    keys.push_back({column, descending});
  }
  return keys;
}

// Both rows need a cell for each key, as the index is not checked. A later key counts only when
// all the earlier ones tie.
int compareRows(const SortRow& a, const SortRow& b, const std::vector<SortKey>& keys) {
  for (size_t k = 0; k < keys.size(); ++k) {
    int c = compareCells(a[k], b[k], keys[k].descending);
    if (c != 0) return c;
  }
  return 0;
}

std::vector<size_t> sortedOrder(const std::vector<SortRow>& rows,
                                const std::vector<SortKey>& keys) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts positions and leaves the rows in place: values 5, 2, 9 ascending give 1, 0, 2. The "< 0"
  // has to stay strict, because the sort requires that equal rows are not "before" each other.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return compareRows(rows[a], rows[b], keys) < 0; });
  return order;
}

}  // namespace zarvo::api
