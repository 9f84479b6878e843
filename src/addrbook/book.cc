/*
 * Keeps a bounded, expiring table of GUIDs with their last address and name, and mirrors it to a
 * JSON file when a path is set. Load builds a Book, fills it through decodeFile and prunes it;
 * Record changes the table and, when due, calls save, which prunes, encodes and writes. The
 * readers filter out old entries without erasing them. The lock, the table and the time of the
 * last save are shared by these methods, and prune and save expect the lock to be held already.
 */
#include "addrbook/book.h"

#include <malloc.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/jsonfield.h"

namespace zarvo::addrbook {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using std::chrono::system_clock;

// GUIDs are hexadecimal text; only ASCII letters change case.
std::string upper(std::string_view guid) {
  std::string out(guid);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Reading or writing the whole file builds its JSON form beside the
// entries, several times their own size, which the allocator keeps after
// it is freed (a book of 20,000 entries left zarvo at 19.5 MiB of private
// memory, 5.9 MiB once given back). Each load and save gives it back.
void giveBackFreeMemory() { ::malloc_trim(0); }

Result<Entry> decodeEntry(const Json& j, const std::string& where) {
  if (!j.is_object()) return failf("{}: want an object", where);
  JsonFields fields(j, where);
  Entry entry;
  Status s = fields.read("address", entry.Address);
  if (s) s = fields.read("name", entry.Name);
  if (!s) return fail(s.error());
  // The time may be absent, and the entry then keeps a default Time. A time that is present but
  // unreadable is an error.
  auto seen = j.find("seen_at");
  if (seen != j.end()) {
    Result<Time> t = parseJSONTime(*seen);
    if (!t) return fail(wrap(t.error(), "{}", fields.name("seen_at")));
    entry.SeenAt = *t;
  }
  return entry;
}

// Keeps `entry` under the upper-cased GUID, unless an entry seen later is
// there already.
void merge(Entries& entries, std::string guid, Entry entry) {
  // The entry is passed as a copy because it is still needed when the GUID is taken. The
  // comparison is strict, so of two entries with equal times the first one stays.
  auto [it, inserted] = entries.try_emplace(std::move(guid), entry);
  if (!inserted && it->second.SeenAt < entry.SeenAt) it->second = std::move(entry);
}

}  // namespace

std::string encodeFile(const Entries& entries) {
  // Ordered JSON keeps insertion order: GUIDs follow the map's byte order, and the fields stay as
  // listed here.
  OrderedJson file = OrderedJson::object();
  for (const auto& [guid, entry] : entries) {
    file[guid] =
        OrderedJson{{"address", entry.Address}, {"name", entry.Name}, {"seen_at", entry.SeenAt}};
  }
  // Player names can hold bytes that are not valid UTF-8. With this handler they become
  // replacement characters; the default one would throw and the save would fail.
  return file.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Entries> decodeFile(std::string_view text) {
  Result<Json> parsed = parseJSON(text);
  if (!parsed) return fail(parsed.error());
  const Json& file = *parsed;
  if (!file.is_object()) return failf("want a JSON object");
  Entries entries;
  for (const auto& [guid, value] : file.items()) {
    // Decoding comes before the skip below, so one malformed entry fails the whole file, even
    // under an empty GUID.
    Result<Entry> entry = decodeEntry(value, fmt::format("{:?}", guid));
    if (!entry) return fail(entry.error());
    if (guid.empty() || entry->Address.empty()) continue;
    merge(entries, upper(guid), std::move(*entry));
  }
  return entries;
}

Book::Book(Config cfg)
    : path_(std::move(cfg.Path)),
      keep_(cfg.Keep),
      max_entries_(cfg.MaxEntries == 0 ? kDefaultMaxEntries : cfg.MaxEntries),
      now_(cfg.Now ? std::move(cfg.Now) : [] { return system_clock::now(); }) {}

Status Book::Record(std::string_view guid, std::string_view name, std::string_view address) {
  if (guid.empty() || address.empty()) return {};
  std::lock_guard lock(mu_);
  // The clock runs with the lock held, so a function given as Config::Now must not call back into
  // the book.
  TimePoint now = now_();
  std::string key = upper(guid);
  auto it = entries_.find(key);
  // Must be worked out before the entry is overwritten below, since `it` points at the old
  // address. A changed name alone still counts as a refresh.
  bool refresh = it != entries_.end() && it->second.Address == address;
  // Making room before the insert keeps the new entry from being chosen for removal. With a
  // maximum of 20000, at most 19999 stay and the new one fills the last place.
  if (it == entries_.end() && entries_.size() >= max_entries_) prune(now, 1);
  entries_[key] = Entry{std::string(address), std::string(name),
                        Time(std::chrono::floor<std::chrono::seconds>(now))};
  // Loading does not set saved_, so with a present-day clock the first refresh after a start is
  // written at once.
  if (refresh && now - saved_ < std::chrono::hours(1)) return {};
  return save(now);
}

std::optional<Entry> Book::Lookup(std::string_view guid) const {
  std::lock_guard lock(mu_);
  // An expired entry is hidden here, not erased; that is left to prune. The result is a copy, so
  // it stays valid after the lock is released.
  auto it = entries_.find(upper(guid));
  if (it == entries_.end() || !recent(it->second, now_())) return std::nullopt;
  return it->second;
}

Entries Book::Known(std::string_view address) const {
  std::lock_guard lock(mu_);
  TimePoint now = now_();
  Entries out;
  for (const auto& [guid, entry] : entries_) {
    if (entry.Address == address && recent(entry, now)) out.emplace(guid, entry);
  }
  return out;
}

Entries Book::All() const {
  std::lock_guard lock(mu_);
  TimePoint now = now_();
  Entries out;
  for (const auto& [guid, entry] : entries_) {
    if (recent(entry, now)) out.emplace(guid, entry);
  }
  return out;
}

bool Book::recent(const Entry& entry, TimePoint now) const {
  // SeenAt is cut to whole seconds, so an entry recorded at 12:00:00.9 ages from 12:00:00. If the
  // clock is set back the age turns negative and the entry counts as recent.
  return now - entry.SeenAt.timePoint() <= keep_;
}

void Book::prune(TimePoint now, size_t room) {
  std::erase_if(entries_, [&](const auto& item) { return !recent(item.second, now); });
  // The test keeps the unsigned subtraction from wrapping when `room` is larger than the maximum.
  size_t limit = max_entries_ > room ? max_entries_ - room : 0;
  if (entries_.size() <= limit) return;
  // Only a flood of new GUIDs gets here; sort once rather than search for
  // the oldest entry again and again.
  std::vector<std::pair<Time, std::string>> by_age;
  by_age.reserve(entries_.size());
  for (const auto& [guid, entry] : entries_) by_age.emplace_back(entry.SeenAt, guid);
  size_t excess = entries_.size() - limit;
  // Puts just the `excess` oldest entries in front and leaves the rest unsorted. Equal times are
  // ordered by GUID, which makes the choice repeatable.
  std::partial_sort(by_age.begin(), by_age.begin() + static_cast<ptrdiff_t>(excess), by_age.end());
  for (size_t i = 0; i < excess; ++i) entries_.erase(by_age[i].second);
}

Status Book::save(TimePoint now) {
  prune(now, 0);
  // Noted before the write, so after a failure mere refreshes wait an hour before trying again,
  // while a new GUID or address tries at once.
  saved_ = now;
  if (path_.empty()) return {};
  // The encoded text is a temporary that is gone at the end of this statement, so the call below
  // can give its memory back too.
  Status written = writeFileAtomic(path_, encodeFile(entries_), kFileMode, kTempPrefix);
  giveBackFreeMemory();
  return written;
}

Result<std::unique_ptr<Book>> Load(Config cfg) {
  auto book = std::make_unique<Book>(std::move(cfg));
  // Declared after `book`, so on an error return the lock is released before the book and its
  // mutex are destroyed.
  std::lock_guard lock(book->mu_);
  if (!book->path_.empty()) {
    Result<std::string> text = readFile(book->path_);
    // A missing file is normal on a first start and leaves the table empty; other read errors end
    // the load.
    if (!text && !is(text.error(), ErrNotExist)) return fail(text.error());
    if (text) {
      Result<Entries> entries = decodeFile(*text);
      if (!entries) return fail(wrap(entries.error(), "{}", book->path_));
      book->entries_ = std::move(*entries);
    }
    giveBackFreeMemory();
  }
  // Changes the table in memory alone; the file keeps its old entries until the next save.
  book->prune(book->now_(), 0);
  return book;
}

}  // namespace zarvo::addrbook
