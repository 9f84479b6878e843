/*
 * Keeps the ban, lifted and relay-unban tables in memory and writes them out through one shared
 * path. A change method takes mu_, edits a table and ends in save(), which encodes all three
 * tables and replaces the file while the lock is held. Hold turns that write into a note for the
 * calling thread until Release. LoadRecords clears leftover temporary files, decodes the file and
 * fills a fresh object, and must run before any save to the path.
 */
#include "bans/records.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "bans/records_file.h"
#include "base/atomic_file.h"

namespace zarvo::bans {

int64_t Record::MinutesLeft(Time now) const {
  if (Until.isZero()) return 0;
  auto left = std::chrono::ceil<std::chrono::minutes>(Until.timePoint() - now.timePoint());
  // A ban that is already over still gives 1, because 0 means permanent. With 61 seconds left ceil
  // gives 2; with an end 5 minutes ago it gives -5, which is raised to 1.
  return std::max<int64_t>(left.count(), 1);
}

namespace {

// `to` followed by the mods of `from` it does not hold yet.
void joinMods(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& mod : from) {
    if (std::find(to.begin(), to.end(), mod) == to.end()) to.push_back(mod);
  }
}

}  // namespace

Records::Records(std::string path) : path_(std::move(path)) {}

std::vector<Record> Records::All() const {
  std::lock_guard lock(mu_);
  std::vector<Record> out;
  out.reserve(records_.size());
  for (const auto& [ip, record] : records_) out.push_back(record);
  return out;
}

std::optional<Record> Records::Get(const zarvo::IP& ip) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(ip);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

Status Records::Put(Record record) {
  if (!record.IP.valid()) return fail(ErrNoAddress);
  std::lock_guard lock(mu_);
  zarvo::IP ip = record.IP;
  // Only the record table changes: a lifted entry or pending relay unban of the same address stays
  // as it was.
  records_.insert_or_assign(ip, std::move(record));
  return save();
}

// The lifted entry joins the mods already there rather than replacing them:
// an address banned, lifted, banned again and lifted again may still sit in
// the lists of the mods of the first ban.
LiftResult Records::Lift(const zarvo::IP& ip, std::string_view mod) {
  std::lock_guard lock(mu_);
  auto it = records_.find(ip);
  if (it == records_.end()) return {};
  std::vector<std::string> mods = std::move(it->second.Mods);
  records_.erase(it);
  if (!mod.empty()) std::erase(mods, mod);
  // operator[] creates a missing entry, so this check keeps lifted_ free of entries without mods.
  // Mods {nq, etpub} lifted with `mod` nq leave {etpub}; {nq} alone makes no entry.
  if (!mods.empty()) {
    Lifted& entry = lifted_[ip];
    entry.IP = ip;
    joinMods(entry.Mods, mods);
  }
  return {true, save()};
}

std::vector<zarvo::IP> Records::LiftedIn(std::string_view mod) const {
  std::lock_guard lock(mu_);
  std::vector<zarvo::IP> out;
  for (const auto& [ip, entry] : lifted_) {
    if (std::find(entry.Mods.begin(), entry.Mods.end(), mod) != entry.Mods.end()) {
      out.push_back(ip);
    }
  }
  return out;
}

Status Records::Cleaned(const zarvo::IP& ip, std::string_view mod) {
  std::lock_guard lock(mu_);
  auto it = lifted_.find(ip);
  if (it == lifted_.end()) return {};
  std::erase(it->second.Mods, mod);
  if (it->second.Mods.empty()) lifted_.erase(it);
  return save();
}

Status Records::Update(const std::function<void(Record&)>& change) {
  std::lock_guard lock(mu_);
  for (auto& [ip, record] : records_) {
    // `change` works on a copy, so a call that throws leaves this record whole; records visited
    // before it keep their changes, unsaved.
    Record copy = record;
    change(copy);
    copy.IP = ip;
    record = std::move(copy);
  }
  return save();
}

std::vector<zarvo::IP> Records::RelayUnbans() const {
  std::lock_guard lock(mu_);
  return {relay_unbans_.begin(), relay_unbans_.end()};
}

bool Records::RelayUnbanPending(const zarvo::IP& ip) const {
  std::lock_guard lock(mu_);
  return relay_unbans_.contains(ip);
}

Status Records::SetRelayUnban(const zarvo::IP& ip, bool pending) {
  std::lock_guard lock(mu_);
  bool changed = pending ? relay_unbans_.insert(ip).second : relay_unbans_.erase(ip) > 0;
  if (!changed) return {};
  return save();
}

void Records::Hold() {
  std::lock_guard lock(mu_);
  holder_ = std::this_thread::get_id();
}

Status Records::Release() {
  std::lock_guard lock(mu_);
  // Cleared before save(), which would otherwise take this thread for the holder and only set the
  // note again.
  holder_.reset();
  if (!unsaved_) return {};
  return save();
}

Status Records::save() {
  if (path_.empty()) return {};
  // An empty holder_ equals no thread id, so without a Hold every save writes. A thread other than
  // the holder writes the held changes too.
  if (holder_ == std::this_thread::get_id()) {
    unsaved_ = true;
    return {};
  }
  Tables tables{.records = records_, .lifted = lifted_, .relay_unbans = relay_unbans_};
  Status saved = writeFileAtomic(path_, encodeTables(tables), kFileMode, kTempPrefix);
  // After a failure the note stays set, so a later Release tries the write again.
  if (saved) unsaved_ = false;
  return saved;
}

namespace {

// A save interrupted by a crash leaves its temporary file behind; no save
// runs yet, so every one of them is left over.
void removeLeftovers(const std::string& path) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    // Matched by prefix alone, so no other file kept in this folder may have a name starting with
    // it.
    if (entry.path().filename().string().starts_with(kTempPrefix)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

}  // namespace

Result<std::unique_ptr<Records>> LoadRecords(const std::string& path) {
  auto records = std::make_unique<Records>(path);
  // Returns before the sweep, which for an empty path would run in the current folder.
  if (path.empty()) return records;
  removeLeftovers(path);
  Result<std::string> text = readFile(path);
  if (!text) {
    // Only a missing file counts as empty tables. Other read errors end the load, since the next
    // save of empty tables would replace the existing file.
    if (is(text.error(), ErrNotExist)) return records;
    return fail(text.error());
  }
  Result<Tables> tables = decodeTables(*text);
  if (!tables) return fail(wrap(tables.error(), "{}", path));
  // Not yet shared with any other thread; the lock only keeps the rule that
  // the tables are touched under it.
  std::lock_guard lock(records->mu_);
  records->records_ = std::move(tables->records);
  records->lifted_ = std::move(tables->lifted);
  records->relay_unbans_ = std::move(tables->relay_unbans);
  return records;
}

}  // namespace zarvo::bans
