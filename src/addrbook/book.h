// The address book: per player GUID, the last real IP address seen and the
// name used then, kept for a limited time (30 days by default) and,
// optionally, in a JSON file so that it survives restarts. It lets an
// administrator ban a player who has already left.
//
// The API records every connected human player whose real address it knows,
// looks a GUID up when a ban names one, and asks who used an address.
//
//   addrbook::Config cfg{.Path = flags.addresses_file, .Keep = flags.addresses_keep};
//   Result<std::unique_ptr<addrbook::Book>> book = addrbook::Load(std::move(cfg));
//   if (!book) return fail(wrap(book.error(), "--addresses-file"));
//   Status s = (*book)->Record(player.guid, player.name, "1.2.3.4");
//   std::optional<addrbook::Entry> seen = (*book)->Lookup(guid);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/jsontime.h"

namespace zarvo::addrbook {

// The prefix of the file's temporary files and its mode.
inline constexpr std::string_view kTempPrefix = ".addrbook-";
inline constexpr mode_t kFileMode = 0600;
// How long an entry stays valid unless configured.
inline constexpr Duration kDefaultKeep = std::chrono::hours(720);
// The most entries the book holds unless configured. GUIDs come from the
// players, so a stream of made-up ones must not grow the book (and the file
// rewritten for each new one) without end; when it is full, the entry seen
// longest ago makes room.
inline constexpr size_t kDefaultMaxEntries = 20000;

// One player's last address. In the file, keys in the order of the fields:
// "address", "name", "seen_at" (JSON time: UTC, whole seconds).
struct Entry {
  std::string Address{};  // the IP address, without port
  std::string Name{};     // the player's name as recorded
  Time SeenAt{};

  bool operator==(const Entry&) const = default;
};

struct Config {
  // The file; empty keeps the book in memory only.
  std::string Path{};
  // How long an entry stays valid: one exactly Keep old is still recent.
  Duration Keep = kDefaultKeep;
  // The most entries held; kDefaultMaxEntries when 0.
  size_t MaxEntries = 0;
  // The wall clock; the system clock when unset.
  std::function<std::chrono::system_clock::time_point()> Now{};
};

// GUID (upper case) to entry.
using Entries = std::map<std::string, Entry, std::less<>>;

// The book as the API reads and fills it. The book implements it; every
// operation may be called from many threads at once.
class Addresses {
 public:
  virtual ~Addresses() = default;
  // Every recent entry, by GUID.
  virtual Entries All() const = 0;
  // The recent entries whose address is exactly `address`.
  virtual Entries Known(std::string_view address) const = 0;
  // The entry of `guid` (any case), when it is recent.
  virtual std::optional<Entry> Lookup(std::string_view guid) const = 0;
  virtual Status Record(std::string_view guid, std::string_view name, std::string_view address) = 0;
};

// Thread-safe: one lock guards the table and is held across a save, so
// saves never interleave. The file is one JSON object, GUIDs as keys in
// byte order, indented by two spaces, without a final line feed; it is
// replaced atomically through a ".addrbook-" temporary file (mode 0600).
class Book final : public Addresses {
 public:
  // An empty book; Load reads the file.
  explicit Book(Config cfg);
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // Remembers `address` and `name` for `guid` (upper-cased), seen now
  // (whole seconds). An empty GUID or address records nothing. Saves (and
  // prunes) at once for a new GUID or a new address; a mere refresh is
  // saved only when the last save is an hour old or more, else it waits in
  // memory for a later save. Returns the save's error; the entry stays in
  // memory either way.
  [[nodiscard]] Status Record(std::string_view guid, std::string_view name,
                              std::string_view address) override;

  // The entry of `guid` (any case), when it is recent.
  std::optional<Entry> Lookup(std::string_view guid) const override;
  // The recent entries whose address is exactly `address`.
  Entries Known(std::string_view address) const override;
  // Every recent entry.
  Entries All() const override;

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  friend Result<std::unique_ptr<Book>> Load(Config cfg);

  bool recent(const Entry& entry, TimePoint now) const;
  // Drops the entries that are not recent, then the ones seen longest ago
  // beyond max_entries_ - room. Requires mu_.
  void prune(TimePoint now, size_t room);
  // Prunes, notes the time and writes the file. Requires mu_.
  Status save(TimePoint now);

  // Set at construction.
  const std::string path_;
  const Duration keep_;
  const size_t max_entries_;
  const std::function<TimePoint()> now_;

  mutable std::mutex mu_;  // guards entries_, saved_ and the file
  Entries entries_;        // guarded by mu_
  TimePoint saved_{};      // guarded by mu_: the last save, written or not
};

// A book with the entries of the file at cfg.Path that are still recent
// (the most recent ones when there are more than it holds); a missing file
// or an empty path gives an empty book. GUIDs are upper-cased (of two that
// differ only by case, the one seen last stays); entries without a GUID or
// an address are dropped; unknown keys are ignored. Errors, without a book:
// the read error ("open <path>: permission denied"); "<path>: <what is
// wrong>" for a file that is not JSON or not of the format ("<path>:
// \"ABC\".seen_at: jsontime: want a quoted date").
[[nodiscard]] Result<std::unique_ptr<Book>> Load(Config cfg);

// The file's text of the entries, as a book saves it.
std::string encodeFile(const Entries& entries);
// The entries of the file's text, as Load reads them before it drops the
// old ones: GUIDs upper-cased, entries without a GUID or an address
// dropped. Errors: Load's, without the path.
Result<Entries> decodeFile(std::string_view text);

}  // namespace zarvo::addrbook
