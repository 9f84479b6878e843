// The JSON text of the ban records file. Private to the bans component.
//
//   {
//     "bans": [ {"ip": "1.2.3.4", "at": "2024-05-01T12:00:03.5Z", "in_game": true}, ... ],
//     "lifted": [ {"ip": "5.6.7.8", "mods": ["etpub"]}, ... ],
//     "relay_unbans": ["9.9.9.9"]
//   }
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "bans/records.h"
#include "base/error.h"
#include "base/netaddr.h"

namespace zarvo::bans {

// The tables of the file.
struct Tables {
  std::map<IP, Record> records;
  std::map<IP, Lifted> lifted;
  std::set<IP> relay_unbans;  // lifted bans the relay has not yet let go
};

// The file's text: one object with "bans" and "lifted", each an array
// ordered by address (present when empty), and "relay_unbans", an array of
// addresses present only when not empty; indented by two spaces, without a
// final line feed. Bytes that are not UTF-8 are written as U+FFFD.
std::string encodeTables(const Tables& tables);

// The tables of a file's text. "bans" and "lifted" may be absent or null
// (empty); every element needs a valid "ip"; other fields may be absent or
// null (empty, zero or false); unknown keys are ignored. A later element of
// an address replaces an earlier one; lifted entries without mods are
// dropped. Errors name the place: "bans[2].at: bad time \"yesterday\"",
// "want a JSON object", or the parser's "parse error at line 1, column 1:
// ...".
Result<Tables> decodeTables(std::string_view text);

}  // namespace zarvo::bans
