#pragma once
// A thin RAII layer over SQLite: connections, prepared statements with bound
// parameters, and columns read by name. Errors carry SQLite's own text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace parlavo::history::sql {

class Statement;

class Connection {
 public:
  // Read-write, created when missing, with the given busy timeout.
  static Result<Connection> open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout,
                                 bool extended_result_codes = false);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs one or more statements without parameters.
  Status exec(std::string_view script);
  Result<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::string error_text() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// A prepared statement. Parameters are numbered from 1 as in the SQL text.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind_null(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Status run();

  // Columns of the current row, by name. A value of another storage class
  // (NULL included, for the non-optional readers) is an error.
  Result<std::int64_t> integer(std::string_view column) const;
  Result<std::optional<std::int64_t>> optional_integer(std::string_view column) const;
  Result<bool> boolean(std::string_view column) const;
  Result<std::string> text(std::string_view column) const;
  Result<std::optional<std::string>> optional_text(std::string_view column) const;
  // A REAL column; an INTEGER is taken as its real value.
  Result<double> real(std::string_view column) const;
  // By position, for expressions without a useful name.
  Result<std::int64_t> integer_at(int index) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt);
  Result<int> index_of(std::string_view column) const;
  Error type_error(int index, int type) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  std::vector<std::string> names_;
  int bind_error_ = 0;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  // "DEFERRED" or "IMMEDIATE".
  static Result<Transaction> begin(Connection& connection, std::string_view kind = "DEFERRED");
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace parlavo::history::sql
