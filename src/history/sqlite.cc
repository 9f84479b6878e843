/*
 * Owns SQLite connections and statements in move-only objects and turns result codes into Error
 * values. Db opens the connection and prepares a Stmt, which keeps the raw connection pointer to
 * read error messages from. A statement is bound, then stepped until it gives false, which also
 * resets it for the next use.
 */
#include "history/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace zarvo::history {

// The low byte of a result code is its primary code, the bits above it only add detail:
// SQLITE_IOERR_READ, 266, gives 266 & 0xff = 10, SQLITE_IOERR.
Error sqliteError(int code, std::string_view message) {
  std::string text = std::string(message);
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return Error(ErrUnwritable, text);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return Error(ErrNotDatabase, text);
    default:
      return Error(text);
  }
}

// The source is left with null pointers, so its destructor finalizes nothing.
Stmt::Stmt(Stmt&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the view need not live until step().
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bind(int index, std::nullopt_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Error Stmt::error(int code) const { return sqliteError(code, sqlite3_errmsg(db_)); }

Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    reset();
    return false;
  }
  // The message is read before reset(), whose calls on the connection could replace it.
  Error err = error(rc);
  reset();
  return fail(std::move(err));
}

Status Stmt::run() {
  for (;;) {
    Result<bool> row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps the old parameters; cleared, they are NULL until bound again.
  sqlite3_clear_bindings(stmt_);
}

int Stmt::columns() const { return sqlite3_column_count(stmt_); }

int64_t Stmt::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Stmt::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Stmt::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Stmt::text(int column) const {
  // The text is fetched before its size: fetching may convert the value, and sqlite3_column_bytes
  // then gives the length of the converted text.
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Db::Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Db::~Db() { close(); }

void Db::close() {
  // Statements are finalized by their owners first; close_v2 waits for
  // any that are left rather than failing.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Db> Db::open(const std::string& path, Mode mode, int busy_ms) {
  int flags =
      SQLITE_OPEN_NOMUTEX |
      (mode == kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes the handle before the result is looked at, since a failed open can leave one that has to
  // be closed.
  Db db(raw);
  if (rc != SQLITE_OK) {
    return fail(sqliteError(rc, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, busy_ms);
  return db;
}

Result<Stmt> Db::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  // Compiles the first statement of the text only; several at once go through exec.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError(rc, sqlite3_errmsg(db_)));
  return Stmt(db_, stmt);
}

Status Db::exec(std::string_view sql) const {
  // sqlite3_exec wants a terminating zero, which a view does not promise.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError(rc, sqlite3_errmsg(db_)));
  return {};
}

Result<int64_t> Db::integer(std::string_view sql) const {
  Result<Stmt> st = prepare(sql);
  if (!st) return fail(st.error());
  Result<bool> row = st->step();
  if (!row) return fail(row.error());
  // A query without rows is an error here, while an SQL NULL reads as 0.
  if (!*row) return failf("no row: {}", sql);
  int64_t value = st->integer(0);
  st->reset();
  return value;
}

int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace zarvo::history
