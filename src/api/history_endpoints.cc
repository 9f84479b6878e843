// The history group's endpoints.
#include "api/history_endpoints.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/bans_endpoints.h"
#include "api/list.h"
#include "base/netaddr.h"
#include "base/text.h"

namespace zarvo::api {

namespace {

using Json = nlohmann::ordered_json;

// The columns of the player list's ordering, in history's terms.
constexpr std::array<std::pair<std::string_view, history::PlayerColumn>, 6> kHistoryColumns = {{
    {"first_seen", history::PlayerColumn::kFirstSeen},
    {"guid", history::PlayerColumn::kGuid},
    {"last_seen", history::PlayerColumn::kLastSeen},
    {"name", history::PlayerColumn::kName},
    {"seconds", history::PlayerColumn::kSeconds},
    {"sessions", history::PlayerColumn::kSessions},
}};

// The envelope of one page: its links when there are pages before or after.
Json historyPage(const Call& call, Json results, int64_t count, int number, int limit) {
  // Both links are null until set below, as page() fills in the envelope for a list without pages.
  Json body = page(std::move(results));
  body["count"] = count;
  // There is a next page while the entries up to the end of this one are fewer than count. With
  // limit 1 and count 3, page 2 gives 2 < 3 and links to page 3, while page 3 gives 3 < 3 and
  // links to none. The product is widened to 64 bits before it is compared with count.
  if (static_cast<int64_t>(number) * limit < count) body["next"] = pageLink(call, number + 1);
  // Depends on the number alone, so a page past the end is empty but still links back by one.
  if (number > 1) body["previous"] = pageLink(call, number - 1);
  return body;
}

// An empty first GUID matches nothing, so a ban made by address alone is not tied to a profile
// through its missing GUID. Pass the ban's GUID first, as only that side is checked.
bool sameGuidIgnoringCase(std::string_view a, std::string_view b) {
  return !a.empty() && unicodeLower(a) == unicodeLower(b);
}

}  // namespace

// Common is kept by reference and must outlive this object. The other three are shared pointers
// and may be null, which the guard and player() allow for.
HistoryEndpoints::HistoryEndpoints(const Config& cfg, const Common& common)
    : common_(common), history_(cfg.History), bans_(cfg.Bans), addresses_(cfg.Addresses) {}

void HistoryEndpoints::addRoutes(Router& router) const {
  using E = HistoryEndpoints;
  // Each route has the guard withHistory, and a new one needs it too. Only the server's series is
  // public.
  common_.add(router, *this,
              {
                  {"GET /api/v1/history/server", kPublic, &E::server, &E::withHistory},
                  {"GET /api/v1/history/players", kSignedIn, &E::players, &E::withHistory},
                  {"GET /api/v1/history/players/{guid}", kSignedIn, &E::player, &E::withHistory},
                  {"DELETE /api/v1/history/players/{guid}", kSignedIn, &E::forget, &E::withHistory},
              });
}

// The handlers use history_ without a check of their own and rely on this having refused the call
// when it is null.
bool HistoryEndpoints::withHistory(Call& call) const {
  return setUp(call, history_ != nullptr, "history");
}

// An unavailable history passes its message on to the client. Other errors may hold details of the
// file, so these go to the log and the client gets a fixed text.
void HistoryEndpoints::readFailed(Call& call, const Error& error) const {
  if (is(error, history::ErrUnavailable)) return writeError(call.res, 503, error.message());
  common_.log().error("history read", {{"err", error}});
  writeError(call.res, 500, "history not readable");
}

// Public: counts, maps and hours, never who.
void HistoryEndpoints::server(Call& call) const {
  // Kept as text because the reply repeats it: without a parameter the body says 24h.
  std::string text = call.queryParam("range").value_or("24h");
  std::optional<history::Range> range = history::parseRange(text);
  if (!range) return writeError(call.res, 400, "range: want one of 24h, 7d, 30d, 90d");
  Result<history::ServerHistory> h = history_->Server(*range);
  if (!h) return readFailed(call, h.error());
  Json body = *h;
  body["range"] = text;
  writeJSON(call.res, 200, body);
}

namespace {

// The `limit` and `page` of a history list; nullopt after a 400.
struct HistoryPaging {
  int limit = 0;
  int page = 0;
};
// On nullopt the answer is already written, so the caller must return at once. The limit is
// checked first, and with both wrong only its error is sent.
std::optional<HistoryPaging> historyPaging(Call& call) {
  std::optional<int> limit = positiveParam(call, "limit", kHistoryDefaultLimit, kHistoryMaxLimit);
  if (!limit) {
    writeError(call.res, 400, fmt::format("limit: want a number from 1 to {}", kHistoryMaxLimit));
    return std::nullopt;
  }
  // The upper bound keeps the offset small: page 1,000,000 with 500 entries each starts at
  // 499,999,500.
  std::optional<int> page = positiveParam(call, "page", 1, 1'000'000);
  if (!page) {
    writeError(call.res, 400, "page: want a number from 1");
    return std::nullopt;
  }
  return HistoryPaging{*limit, *page};
}

}  // namespace

void HistoryEndpoints::players(Call& call) const {
  std::optional<HistoryPaging> paging = historyPaging(call);
  if (!paging) return;
  const int limit = paging->limit;
  const int number = paging->page;
  history::PlayerQuery query;
  // Without q, or with blanks only, the search is empty.
  query.search = std::string(trimSpace(call.queryParam("q").value_or("")));
  std::string ordering = call.queryParam("ordering").value_or("");
  if (!ordering.empty()) {
    // The names are collected in the table's order because the parsed keys refer to them by index.
    std::vector<std::string_view> names;
    for (const auto& [name, column] : kHistoryColumns) names.push_back(name);
    Result<std::vector<SortKey>> keys = parseOrdering(ordering, names);
    if (!keys) return writeError(call.res, 400, keys.error());
    for (const SortKey& key : *keys) {
      // The index leads back into kHistoryColumns: "-seconds" gives index 4 and descending, so
      // kSeconds downwards. Filtering or sorting names above would pair keys with the wrong
      // columns.
      query.order.push_back({kHistoryColumns[key.column].second, key.descending});
    }
  }
  query.limit = limit;
  // Pages count from 1 and offsets from 0: page 3 with a limit of 50 skips 100 entries.
  query.offset = static_cast<int64_t>(number - 1) * limit;
  Result<history::PlayerPage> found = history_->Players(query);
  if (!found) return readFailed(call, found.error());
  Json results = found->players;
  writeJSON(call.res, 200, historyPage(call, std::move(results), found->count, number, limit));
}

// The page and limit apply to the sessions only; names, addresses, related players and bans are
// given in full with each page. They are checked before the lookup, so a bad limit is a 400 even
// for an unknown GUID.
void HistoryEndpoints::player(Call& call) const {
  std::optional<HistoryPaging> paging = historyPaging(call);
  if (!paging) return;
  const int limit = paging->limit;
  const int number = paging->page;
  std::string guid = call.param("guid");
  Result<std::optional<history::Profile>> found =
      history_->Player(guid, static_cast<int64_t>(number - 1) * limit, limit);
  if (!found) return readFailed(call, found.error());
  // Two levels: the Result says whether the read worked, the optional inside it whether there is
  // such a player.
  if (!*found) return writeError(call.res, 404, "no history of this GUID");
  const history::Profile& p = **found;
  Json body = Json::object();
  body["guid"] = p.guid;
  body["first_seen"] = p.first_seen;
  body["last_seen"] = p.last_seen;
  body["seconds"] = p.seconds;
  body["names"] = p.names;
  body["addresses"] = p.addresses;
  body["related"] = p.related;
  // The bans of its addresses and of its GUID.
  Json bans = Json::array();
  // Without a ban list the reply still has bans, as an empty array.
  if (bans_) {
    for (const bans::Entry& entry : bans_->List(call.ctx).Entries) {
      std::string ip = ipString(entry.Record.IP);
      // Compared as text, so the ban's address is first put into the form the history stores.
      bool by_address = std::ranges::any_of(
          p.addresses, [&](const history::AddressUsed& a) { return a.ip == ip; });
      // One condition for both ways of matching, so a ban that fits by address and by GUID is
      // listed once.
      if (by_address || sameGuidIgnoringCase(entry.Record.GUID, p.guid)) {
        bans.push_back(banView(entry, addresses_.get()));
      }
    }
  }
  body["bans"] = std::move(bans);
  Json sessions = p.sessions;
  // p.sessions holds just the page asked for, so the total has to come from session_count for the
  // links to be right.
  body["sessions"] = historyPage(call, std::move(sessions), p.session_count, number, limit);
  writeJSON(call.res, 200, body);
}

// The player's sessions, names and addresses go; the audit trail keeps
// who asked (the route table records every change request).
void HistoryEndpoints::forget(Call& call) const {
  std::string guid = call.param("guid");
  // Read first to tell an unknown player from a known one and to have the stored GUID for the log.
  // The sessions are not used, hence the limit of 1.
  Result<std::optional<history::Profile>> found = history_->Player(guid, 0, 1);
  if (!found) return readFailed(call, found.error());
  if (!*found) return writeError(call.res, 404, "no history of this GUID");
  // Forget only accepts the request here; when it cannot, nothing is logged as forgotten.
  if (Status s = history_->Forget(guid); !s) {
    return writeError(call.res, 503, s.error().message());
  }
  // Logs the GUID as stored, which may differ in case from the one in the path, such as AAAA0001
  // for aaaa0001.
  common_.log().info("history of a player forgotten",
                     {{"guid", (*found)->guid}, {"by", common_.by(call)}});
  // The writer removes the rows in a moment, after what it has queued.
  writeJSON(call.res, 202, Json{{"pending", true}});
}

}  // namespace zarvo::api
