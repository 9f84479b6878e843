// Lists as the API returns them: the envelope, the client's "ordering" of
// players and master-listed servers, and the player record with the rule
// that turns a player seen by the game monitor into one. Private to the API.
//
//   Result<std::vector<masters::Server>> servers =
//       ordered(call.queryParam("ordering").value_or(""), list.Data, serverColumns());
//   writeJSON(call.res, 200, page(*servers, meta));
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/jsontime.h"
#include "masters/records.h"
#include "monitor/player.h"

namespace zarvo::api {

struct Call;

// The list envelope: {"count", "next": null, "previous": null, "results"}
// and "meta" when given. `results` must be an array.
nlohmann::ordered_json page(nlohmann::ordered_json results);
nlohmann::ordered_json page(nlohmann::ordered_json results,
                            std::optional<nlohmann::ordered_json> meta);

// A player's present connection.
struct Session {
  int slot = 0;
  std::string team;  // "axis", "allies", "spectator", "connecting" or empty
  int score = 0;
  int ping = 0;
  std::string state;    // the monitor's connection state, or empty
  std::string address;  // address and port the player plays from, or empty

  bool operator==(const Session&) const = default;
};

// The last real address known for an absent player.
struct LastSeen {
  std::string address;
  Time at;

  bool operator==(const LastSeen&) const = default;
};

// One player as the API shows it.
struct Player {
  std::string guid;  // as the game reports it, or empty
  std::string name;  // without colour codes
  std::string name_raw;
  std::optional<int> level;  // the admin level, when known
  bool bot = false;
  bool connected = false;
  std::optional<Session> session;  // present exactly when connected
  std::optional<LastSeen> last_seen;

  bool operator==(const Player&) const = default;
};

// JSON forms, keys in the order of the fields: Player leaves out "guid" and
// "name_raw" when empty and "level", "session" and "last_seen" when absent;
// Session leaves out "team", "state" and "address" when empty.
void to_json(nlohmann::ordered_json& j, const Session& session);
void to_json(nlohmann::ordered_json& j, const LastSeen& seen);
void to_json(nlohmann::ordered_json& j, const Player& player);

// A number from 1 to `most` of the query parameter `name`; `fallback` when
// absent, nullopt when not such a number.
std::optional<int> positiveParam(const Call& call, std::string_view name, int fallback, int most);

// The link to another page of a list: the request's path and query with
// `page` replaced.
std::string pageLink(const Call& call, int page);

// A connected player from the monitor's: bot by monitor::isBot; no level,
// no last address.
Player livePlayer(const monitor::Player& player);

// A value to sort on: flags (false first), integers, texts (byte order).
using SortValue = std::variant<bool, int64_t, std::string>;

// A column a list can be ordered by: its value, and whether an entry has
// none (such entries sort last in either direction).
template <typename T>
struct Column {
  std::string_view name;
  SortValue (*value)(const T&);
  bool (*missing)(const T&) = nullptr;  // null: never missing
};

// name, address, map, mod, players, humans, max_players, online, password,
// masters.
std::span<const Column<masters::Server>> serverColumns();
// name, bot, slot, team, score, ping.
std::span<const Column<Player>> livePlayerColumns();
// The live player columns and connected, level, guid.
std::span<const Column<Player>> allPlayerColumns();

// One key of an ordering: a column (by its position in the table) and its
// direction.
struct SortKey {
  size_t column = 0;
  bool descending = false;
};

// The most keys an ordering may have: a list's cost is then bounded by its
// length whatever a client asks.
inline constexpr size_t kMaxOrderingKeys = 4;

// The keys of an ordering text ("-players,name"): split at commas, each
// trimmed, a leading "-" for descending. Errors, before any key is looked
// at: "ordering: at most 4 keys" when the text has more; then "ordering:
// unknown column %q, want one of <names in byte order, joined by ", ">" at
// the first key that names no column (an empty key included), and
// "ordering: column %q given twice" at a column named again (in either
// direction).
Result<std::vector<SortKey>> parseOrdering(std::string_view ordering,
                                           std::span<const std::string_view> names);

// One entry's values for the keys of an ordering; nothing where missing.
using SortRow = std::vector<std::optional<SortValue>>;

// -1, 0 or 1 as row a sorts before, with or after row b: key by key, a
// missing value after a present one whatever the direction, two missing
// ones equal.
int compareRows(const SortRow& a, const SortRow& b, const std::vector<SortKey>& keys);

// The positions of the rows in sorted order (stable) by compareRows.
std::vector<size_t> sortedOrder(const std::vector<SortRow>& rows, const std::vector<SortKey>& keys);

// One entry's values for the keys over the columns.
template <typename T>
SortRow sortRow(const T& entry, const std::vector<SortKey>& keys,
                std::span<const Column<T>> columns) {
  SortRow row;
  row.reserve(keys.size());
  for (const SortKey& key : keys) {
    const Column<T>& c = columns[key.column];
    if (c.missing != nullptr && c.missing(entry)) {
      row.emplace_back();
    } else {
      row.emplace_back(c.value(entry));
    }
  }
  return row;
}

// The names of the columns, in the table's order.
template <typename T>
std::vector<std::string_view> columnNames(std::span<const Column<T>> columns) {
  std::vector<std::string_view> names;
  for (const Column<T>& c : columns) names.push_back(c.name);
  return names;
}

// The list ordered by the ordering text over the columns; the list as given
// when the text is empty. Errors: those of parseOrdering.
template <typename T>
Result<std::vector<T>> ordered(std::string_view ordering, std::vector<T> list,
                               std::span<const Column<T>> columns) {
  if (ordering.empty()) return list;
  Result<std::vector<SortKey>> keys = parseOrdering(ordering, columnNames(columns));
  if (!keys) return fail(keys.error());
  std::vector<SortRow> rows;
  rows.reserve(list.size());
  for (const T& entry : list) rows.push_back(sortRow(entry, *keys, columns));
  std::vector<T> sorted;
  sorted.reserve(list.size());
  for (size_t i : sortedOrder(rows, *keys)) sorted.push_back(std::move(list[i]));
  return sorted;
}

// The first `keep` entries of a stream in an ordering, holding at most
// `keep` of them at any time: a list read from files costs memory by the
// page asked for, not by the files. Entries that compare equal keep the
// order they came in, or the reverse with `latest_first` (also the whole
// order when there are no keys).
//
//   FirstOf<Entry> top(first + limit, *keys, auditColumns(), true);
//   trail.Scan(ctx, [&](Entry&& e) { top.Add(std::move(e)); });
//   std::vector<Entry> sorted = std::move(top).Take();
template <typename T>
class FirstOf {
 public:
  FirstOf(size_t keep, std::vector<SortKey> keys, std::span<const Column<T>> columns,
          bool latest_first)
      : keep_(keep), keys_(std::move(keys)), columns_(columns), latest_first_(latest_first) {}

  void Add(T entry) {
    uint64_t seq = next_++;
    if (keep_ == 0) return;
    Item item{sortRow(entry, keys_, columns_), seq, std::nullopt};
    // The heap's top is the entry that sorts last: one that sorts after it
    // is not kept once the heap is full.
    if (heap_.size() == keep_ && !before(item, heap_.front())) return;
    item.entry = std::move(entry);
    heap_.push_back(std::move(item));
    std::push_heap(heap_.begin(), heap_.end(), order());
    if (heap_.size() > keep_) {
      std::pop_heap(heap_.begin(), heap_.end(), order());
      heap_.pop_back();
    }
  }

  // The entries kept, in order.
  std::vector<T> Take() && {
    std::sort_heap(heap_.begin(), heap_.end(), order());
    std::vector<T> out;
    out.reserve(heap_.size());
    for (Item& item : heap_) out.push_back(std::move(*item.entry));
    heap_.clear();
    return out;
  }

 private:
  struct Item {
    SortRow row;
    uint64_t seq = 0;
    std::optional<T> entry;
  };

  bool before(const Item& a, const Item& b) const {
    int c = compareRows(a.row, b.row, keys_);
    if (c != 0) return c < 0;
    return latest_first_ ? a.seq > b.seq : a.seq < b.seq;
  }
  auto order() const {
    return [this](const Item& a, const Item& b) { return before(a, b); };
  }

  const size_t keep_;
  const std::vector<SortKey> keys_;
  const std::span<const Column<T>> columns_;
  const bool latest_first_;
  std::vector<Item> heap_;  // a max-heap by `before`: the last kept on top
  uint64_t next_ = 0;
};

// Text in lower or upper case by the Unicode simple case mappings; bytes
// that are not UTF-8 stay as they are.
std::string unicodeLower(std::string_view text);
std::string unicodeUpper(std::string_view text);

}  // namespace zarvo::api
