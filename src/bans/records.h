// The program's own ban records: a table of banned addresses kept in memory
// and written through to one JSON file ("bans.json" in the game's home
// folder) after every change, plus the table of lifted bans that may still
// sit in the game ban lists of mods that are not running now.
//
// The serve assembly loads the file once; the ban manager reads and changes
// the records from its own thread and from request threads.
//
//   Result<std::unique_ptr<bans::Records>> records =
//       bans::LoadRecords(home + "/" + std::string(bans::kFileName));
//   if (!records) return fail(wrap(records.error(), "bans"));
//   Status saved = (*records)->Put(bans::Record{.IP = ip, .Reason = "aimbot", .At = now});
//   bans::LiftResult lifted = (*records)->Lift(ip, "nq");  // mods other than nq stay lifted
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/jsontime.h"
#include "base/netaddr.h"

namespace zarvo::bans {

// The records file's name in the game's home folder, the prefix of its
// temporary files and its mode.
inline constexpr std::string_view kFileName = "bans.json";
inline constexpr std::string_view kTempPrefix = ".bans-";
inline constexpr mode_t kFileMode = 0600;

// Put of a record whose IP is not an address.
inline const ErrorKind ErrNoAddress{"ban record without an IP address"};

// One ban. In the file, keys in the order of the fields: "ip", "guid",
// "name", "reason", "by" (those four left out when empty), "at", "until"
// (left out when zero), "in_game", "mods" (left out when empty).
// Every field has an initializer, so designated initializers may leave any
// out: Record{.IP = ip, .Reason = "aim", .At = now}.
struct Record {
  zarvo::IP IP{};                   // the banned address; the table's key
  std::string GUID{};               // the player's game GUID, if known
  std::string Name{};               // the player's name at the time of the ban
  std::string Reason{};             // why, as the banner gave it
  std::string By{};                 // who banned: an API user, or "tunsko" for a relay ban
  Time At{};                        // when the ban was made
  Time Until{};                     // when it ends; zero means permanent
  bool InGame = false;              // in the ban list of the current launch's game
  std::vector<std::string> Mods{};  // mods whose game ban lists got the ban
  // Why the game of the current launch cannot hold the ban (its list is
  // full, or cannot hold the address); empty when it can. Such a ban is
  // enforced by kicking. In the file: "game_refused", left out when empty.
  std::string GameRefused{};

  // Whether the ban is over at `now`: Until is set and now is not before it.
  bool Expired(Time now) const { return !Until.isZero() && now >= Until; }
  // The minutes the ban has left, as the relay keeps it and the kicked
  // player is told: 0 (for ever) without an end, else the minutes left
  // rounded up and at least 1.
  int64_t MinutesLeft(Time now) const;

  bool operator==(const Record&) const = default;
};

// A lifted ban and the mods whose game ban lists may still hold it. In the
// file: "ip", "mods".
struct Lifted {
  zarvo::IP IP{};
  std::vector<std::string> Mods{};

  bool operator==(const Lifted&) const = default;
};

// What Lift did: whether a record existed, and the error of the save made
// when one did.
struct [[nodiscard]] LiftResult {
  bool existed = false;
  Status saved;
};

// The two tables and the file they are written to. Every change is saved at
// once, under the one lock that guards both tables, so saves never
// interleave and the file always holds a whole state: written to a
// ".bans-" temporary file in the same folder (mode 0600), synced and renamed
// over the file. A failed save returns the platform's error ("create temp
// file in /srv/et: no space left on device"); the change stays in memory and
// reaches the file with the next successful save.
//
// Addresses are ordered IPv4 before IPv6, each by numeric value.
// Thread-safe; no call goes out of the object while the lock is held except
// the function given to Update.
class Records {
 public:
  // Empty tables written to `path`; an empty path keeps them in memory only.
  explicit Records(std::string path);
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  // Copies of all records, ordered by address.
  std::vector<Record> All() const;
  // A copy of the record of `ip`, if there is one.
  std::optional<Record> Get(const zarvo::IP& ip) const;

  // Inserts the record or replaces the one of its address, then saves.
  // Errors: ErrNoAddress (nothing changed) when record.IP is not valid; the
  // save's error.
  [[nodiscard]] Status Put(Record record);

  // Ends the ban of `ip`: deletes its record and moves the record's mods,
  // except `mod` (whose game list no longer holds it; empty for none), to
  // the lifted entry of the address, joining any mods already there. No
  // record: nothing changes, nothing is saved, existed is false.
  LiftResult Lift(const zarvo::IP& ip, std::string_view mod);

  // The addresses whose lifted entry names `mod`, ordered by address.
  std::vector<zarvo::IP> LiftedIn(std::string_view mod) const;

  // The ban of `ip` is gone from `mod`'s game list: `mod` leaves the lifted
  // entry, which is deleted with its last mod; then saves. Without a lifted
  // entry for `ip` nothing changes and nothing is saved.
  [[nodiscard]] Status Cleaned(const zarvo::IP& ip, std::string_view mod);

  // Applies `change` to every record, then saves once. `change` runs under
  // the lock: it must only change the record, never call back into this
  // object. A record's address cannot change: IP is restored after the
  // call.
  [[nodiscard]] Status Update(const std::function<void(Record&)>& change);

  // The lifted bans the relay still holds: the relay's unban of them
  // failed and is tried again. Ordered by address. In the file:
  // "relay_unbans", an array of addresses left out when empty.
  std::vector<zarvo::IP> RelayUnbans() const;
  bool RelayUnbanPending(const zarvo::IP& ip) const;
  // Adds or takes out an address of that table, then saves (nothing is
  // saved when the table does not change).
  [[nodiscard]] Status SetRelayUnban(const zarvo::IP& ip, bool pending);

  // Until the matching Release, changes made by the calling thread are kept
  // in memory and saved once by Release (a change by another thread saves
  // everything at once, as usual). For one round of changes that would
  // otherwise write the file once a record. Holds do not nest across
  // threads: one thread at a time.
  void Hold();
  // Saves what the held changes left unsaved; their first save error, if
  // any, else the error of this save.
  [[nodiscard]] Status Release();

 private:
  friend Result<std::unique_ptr<Records>> LoadRecords(const std::string& path);

  // Writes the tables to path_; nothing without a path, and nothing but a
  // note while the calling thread holds the saves. Requires mu_.
  Status save();

  const std::string path_;  // set at construction; empty: memory only

  mutable std::mutex mu_;                  // guards the two tables and the file
  std::map<zarvo::IP, Record> records_;    // guarded by mu_
  std::map<zarvo::IP, Lifted> lifted_;     // guarded by mu_; no entry without mods
  std::set<zarvo::IP> relay_unbans_;       // guarded by mu_
  std::optional<std::thread::id> holder_;  // guarded by mu_: the thread holding saves
  bool unsaved_ = false;                   // guarded by mu_: a held change is not saved
};

// The records of the file at `path`; a missing file gives empty tables, and
// an empty path empty tables kept in memory only. Expired records load like
// the others; a later record of an address replaces an earlier one; keys
// the format does not name are ignored; lifted entries without mods are
// dropped. Temporary files that an interrupted save left in the folder
// (".bans-*") are removed. Errors, without Records: the read error ("open <path>:
// permission denied"); "<path>: <what is wrong>" for a file that is not
// JSON or not of the format ("<path>: bans[2].ip: want an IP address, got
// \"1.2.3\"").
[[nodiscard]] Result<std::unique_ptr<Records>> LoadRecords(const std::string& path);

}  // namespace zarvo::bans
