// The history's reads, for the API's threads: one read-only connection,
// opened when first needed, used by one caller at a time. With the file in
// WAL mode, reads never wait for the writer. Private to the history
// component.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "history/records.h"
#include "history/sqlite.h"

namespace zarvo::history {

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  Result<ServerHistory> server(Range range, std::chrono::system_clock::time_point now);
  Result<PlayerPage> players(const PlayerQuery& query);
  Result<std::optional<Profile>> player(std::string_view guid, int64_t offset, int64_t limit,
                                        std::chrono::system_clock::time_point now);
  // Closes the connection (history closed); the next read opens it again.
  void close();

 private:
  // The connection, opened when needed. Errors: ErrUnavailable.
  Result<const Db*> db();
  Result<ServerHistory> serverLocked(const Db& db, Range range, int64_t now);
  Result<PlayerPage> playersLocked(const Db& db, const PlayerQuery& query);
  Result<std::optional<Profile>> playerLocked(const Db& db, std::string_view guid, int64_t offset,
                                              int64_t limit, int64_t now);

  const std::string path_;
  std::mutex mu_;  // guards db_, and every use of it
  Db db_;
};

}  // namespace zarvo::history
