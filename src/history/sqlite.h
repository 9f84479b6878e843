// A thin layer over SQLite's C API for the history store: a connection, a
// prepared statement with bound parameters, and errors as values. Private
// to the history component.
//
//   Result<Db> db = Db::open("history.db", Db::kReadWrite);
//   Result<Stmt> st = db->prepare("SELECT name FROM names WHERE guid = ?");
//   st->bind(1, guid);
//   while (*st->step()) use(st->text(0));
//
// Every value reaches SQL as a bound parameter; no statement is built from
// text that came from outside. A Db and its statements belong to one thread
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zarvo::history {

// The disk is full (SQLITE_FULL) or the file cannot be written
// (SQLITE_READONLY, SQLITE_IOERR, SQLITE_CANTOPEN, SQLITE_PERM).
inline const ErrorKind ErrUnwritable{"history file not writable"};
// The file is not an SQLite database, or a damaged one.
inline const ErrorKind ErrNotDatabase{"history file is not a database"};

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) noexcept;
  ~Stmt();

  // Parameters count from 1.
  Stmt& bind(int index, int64_t value);
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, std::nullopt_t);
  Stmt& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }

  // true while a row is there, false when done; the statement is reset
  // when done or failed, ready for new parameters.
  Result<bool> step();
  // Steps to the end, for statements without rows.
  Status run();
  // Resets the statement and clears its parameters.
  void reset();

  // Columns count from 0.
  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  bool isNull(int column) const;
  int columns() const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error error(int code) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Db {
 public:
  enum Mode { kReadOnly, kReadWrite };

  Db() = default;
  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  ~Db();

  // Opens (creating with kReadWrite) the file, with a busy wait of
  // `busy_ms` for locks held by other connections. Errors: ErrUnwritable,
  // ErrNotDatabase, others.
  static Result<Db> open(const std::string& path, Mode mode, int busy_ms = 2000);

  Result<Stmt> prepare(std::string_view sql) const;
  // Runs statements without parameters (schema, pragmas, BEGIN/COMMIT).
  Status exec(std::string_view sql) const;
  // The single integer a query gives (a pragma's value, a count).
  Result<int64_t> integer(std::string_view sql) const;
  int64_t lastInsertId() const;
  bool isOpen() const { return db_ != nullptr; }
  void close();

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// The error of an SQLite result code, with its kind when it has one.
Error sqliteError(int code, std::string_view message);

}  // namespace zarvo::history
