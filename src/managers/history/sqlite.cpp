/*
 * Wraps SQLite's C calls so that failures come back as results with a text instead of return
 * codes. A Connection prepares a Statement, bind fills its parameters, step moves to a row, and
 * the named readers then fetch that row's columns. A failed bind is kept in the statement and
 * reported by step, so binds can be chained unchecked. The readers compare the storage class
 * first, because SQLite would otherwise convert silently. Transaction keeps a plain pointer to its
 * Connection, which must neither be destroyed nor moved while the transaction is open.
 */
#include "managers/history/sqlite.hpp"

#include <fmt/format.h>

#include <sqlite3.h>

namespace parlavo::history::sql {

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// The v2 call puts off the real close until the last prepared statement is finalized, so a
// Statement may be destroyed after its Connection.
void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Connection> Connection::open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout,
                                    bool extended_result_codes) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes ownership before the check: SQLite usually hands back a handle even when opening fails,
  // and that one must be closed too.
  Connection connection(db);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it; only the general text for the code is
    // left then.
    return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  if (extended_result_codes) sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  return connection;
}

Status Connection::exec(std::string_view script) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string owned(script);
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), owned.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to the caller, so it is copied before sqlite3_free releases it.
    std::string text = message ? message : error_text();
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the length lets the view end without a null byte. The tail pointer is null, so for "A;
  // B" only A is compiled and B is ignored; exec is the way to run several statements.
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return fail(error_text());
  }
  return Statement(db_.get(), stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }
std::string Connection::error_text() const { return sqlite3_errmsg(db_.get()); }

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

// Copies the column names once, as SQLite's pointers do not outlive the statement. A missing name
// is stored as an empty string, so that a position in names_ stays equal to SQLite's column index.
Statement::Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
  int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names_.emplace_back(name ? name : "");
  }
}

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  // Keeps the first failure only. Binding index 3 in a statement with two parameters, for example,
  // stores SQLITE_RANGE here and step reports it.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_.get(), index, value);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may be gone by
  // the time of step.
  int rc = sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}

Result<bool> Statement::step() {
  // Stops before the statement runs with a parameter left unset. Nothing clears bind_error_, so
  // further steps fail the same way.
  if (bind_error_) return fail(sqlite3_errstr(bind_error_));
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

Result<int> Statement::index_of(std::string_view column) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // The match is exact, case included, and the first of two equal names wins.
    if (names_[i] == column) return static_cast<int>(i);
  }
  return fail(fmt::format("Invalid column name: {}", column));
}

Error Statement::type_error(int index, int type) const {
  return Error{fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                           names_[static_cast<std::size_t>(index)])};
}

Result<std::int64_t> Statement::integer(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return std::unexpected(index.error());
  return integer_at(*index);
}

Result<double> Statement::real(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return std::unexpected(index.error());
  // Checked before reading, since sqlite3_column_double would turn NULL or unreadable text into
  // 0.0 without an error.
  const int type = sqlite3_column_type(stmt_.get(), *index);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(*index, type));
  return sqlite3_column_double(stmt_.get(), *index);
}

Result<std::int64_t> Statement::integer_at(int index) const {
  int type = sqlite3_column_type(stmt_.get(), index);
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(index, type));
  return sqlite3_column_int64(stmt_.get(), index);
}

Result<std::optional<std::int64_t>> Statement::optional_integer(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return std::unexpected(index.error());
  // Only NULL becomes an empty optional; text or a blob still fails in integer_at.
  if (sqlite3_column_type(stmt_.get(), *index) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = integer_at(*index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<bool> Statement::boolean(std::string_view column) const {
  auto value = integer(column);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

Result<std::string> Statement::text(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return std::unexpected(index.error());
  int type = sqlite3_column_type(stmt_.get(), *index);
  if (type != SQLITE_TEXT) return std::unexpected(type_error(*index, type));
  // The text is fetched before its byte count, the order SQLite asks for, so that the count fits
  // the UTF-8 form. Using the count keeps null bytes inside the value.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), *index));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), *index)));
}

Result<std::optional<std::string>> Statement::optional_text(std::string_view column) const {
  auto index = index_of(column);
  if (!index) return std::unexpected(index.error());
  if (sqlite3_column_type(stmt_.get(), *index) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<Transaction> Transaction::begin(Connection& connection, std::string_view kind) {
  // The kind is pasted into the SQL, so it must be one of SQLite's transaction keywords. When
  // BEGIN fails no Transaction exists, and nothing is rolled back.
  if (auto begun = connection.exec(fmt::format("BEGIN {}", kind)); !begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::~Transaction() {
  // The pointer is null after a commit or a move, so one BEGIN is ended once. A destructor cannot
  // report an error, hence the dropped result.
  if (connection_) (void)connection_->exec("ROLLBACK");
}

Status Transaction::commit() {
  auto done = connection_->exec("COMMIT");
  // Cleared only on success: a COMMIT refused as busy leaves the transaction open, and the
  // destructor must still roll it back. After a success, commit must not be called again.
  if (done) connection_ = nullptr;
  return done;
}

}  // namespace parlavo::history::sql
