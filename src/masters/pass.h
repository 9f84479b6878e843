// The pure steps of a masters pass: master states, gathering the listed
// addresses, server records from info and status answers, and the order of
// the public list (private to this component).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/jsontime.h"
#include "etproto/status.h"
#include "masters/records.h"

namespace zarvo::masters::internal {

// One master's answer to its list query.
struct Fetched {
  std::string Master;
  Result<std::vector<std::string>> Servers;
};

// One state a master, in order: unreachable with the query's error, or
// reachable with its count and whether `resolved` (when not empty) is one of
// its entries.
std::vector<MasterState> masterStates(const std::vector<Fetched>& lists, std::string_view resolved);

// Whether any state is listed.
bool anyListed(const std::vector<MasterState>& states);

// An address and the masters that list it, in master order.
struct Listing {
  std::string Address;
  std::vector<std::string> Masters;
};

// Every listed address once, in first-seen order (masters in order, then
// list order), each with the masters that list it.
std::vector<Listing> gatherAddresses(const std::vector<Fetched>& lists);

// The server record of a listing: offline with only address, masters and
// self when `info` failed; else online with the info string's hostname
// (colour codes removed, trimmed), mapname, clients, sv_maxclients, needpass
// "1", game ("etmain" when empty) and humans when it is an integer.
Server serverFromInfo(Listing listing, const Result<etproto::InfoMap>& info,
                      std::string_view resolved);

// Online first, more players first, name ignoring ASCII case, address.
void sortServers(std::vector<Server>& servers);

// The counts of a list's meta: online servers and their players.
void countOnline(const std::vector<Server>& servers, Meta& meta);

// The details of a listed server from its status answer, queried at `now`.
Details detailsFromStatus(const Server& listed, const etproto::Status& status, Time now);

// An integer: an optional sign and decimal digits only; nullopt otherwise.
std::optional<int> integer(std::string_view text);

}  // namespace zarvo::masters::internal
