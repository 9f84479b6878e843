// The kept record in a game configuration file that the program owns
// ("zarvo.cfg" in the game home's etmain folder): one console command a
// line, executed by the engine at every launch after the server's own
// configuration, rewritten whole after every kept change.
//
//   auto keeper = std::make_shared<KeptFile>(home + "/etmain/zarvo.cfg");
//   if (Status s = keeper->Ensure(); !s) ...  // log a warning
//   keeper->Exec();                            // "exec zarvo.cfg"
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "control/kept.h"

namespace zarvo::control {

// The Keeper backed by the file at a path. Safe for concurrent use: it holds
// no state but the path, and each save replaces the file in one rename, so
// that a load never sees half a save. Changes of the record are serialised
// by the caller (Control's keeping lock).
class KeptFile final : public Keeper {
 public:
  // `path`: the file's full path; its folder need not exist yet.
  explicit KeptFile(std::string path) : path_(std::move(path)) {}

  // "exec " and the file's base name, no folder.
  std::string Exec() const override;
  // The record the file holds; an empty one, no error, when the file is
  // missing. Errors: readFile's ("read <path>: is a directory").
  Result<Kept> Load() const override;
  // Writes the record's file: creates its folder (and parents, mode 0755)
  // when missing, then replaces the file atomically (mode 0644). Errors:
  // "mkdir <folder>: ..." and writeFileAtomic's; the old file stays.
  Status Save(const Kept& kept) override;
  // Saves an empty record when nothing exists at the path (a file, folder
  // or link of any kind counts), so that the engine's "+exec" of the file
  // never fails. Errors: Save's, and "stat <path>: ..." when the path cannot
  // be examined for another reason than its absence.
  Status Ensure();

  const std::string& Path() const { return path_; }

 private:
  const std::string path_;  // set at construction
};

// The file's text of a record: a comment at the top, then one command a
// line ("set <cvar> \"<value>\"", the rotation's lines as they are).
std::string encodeKept(const Kept& kept);
// The record a file's text holds: each line that is one "set" of a kept
// cvar fills its field, other lines (but encodeKept's map restart) are the
// rotation; comments and empty lines are skipped. Any text reads.
Kept decodeKept(std::string_view text);

}  // namespace zarvo::control
