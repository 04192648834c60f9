// A thin hold on ODBC: one connection and the statements run on it, the
// handles freed when they go. The same calls on every system: unixODBC on
// Linux, the system's odbc32 on Windows (and under wine, whose odbc32 hands
// them to the host's unixODBC). Only the wide (W) functions and those
// without a text argument are called: wine's odbc32 has stubs for the
// A names alone. Text goes in and out as UTF-16 through the Unicode driver;
// every value is a bound parameter, never part of the SQL.
//
// Errors are exceptions (StoreError) carrying the SQLSTATE and what the
// driver or the server said.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::store {

class StoreError : public std::runtime_error {
 public:
  StoreError(std::string sqlstate, std::string text)
      : std::runtime_error(text + (sqlstate.empty() ? "" : " (SQLSTATE " + sqlstate + ")")),
        sqlstate_(std::move(sqlstate)),
        text_(std::move(text)) {}
  const std::string& sqlstate() const { return sqlstate_; }
  // The driver's or the server's words, without the SQLSTATE.
  const std::string& text() const { return text_; }

 private:
  std::string sqlstate_;
  std::string text_;
};

// A value as text (numbers, times and UUIDs in PostgreSQL's text form);
// nothing for NULL. The SQL casts a parameter where its column wants another
// type (?::uuid, ?::timestamptz).
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

class Connection {
 public:
  // Connects with the ODBC connection string `odbc`, giving up after
  // `login_timeout_s` seconds (0: the driver's own time). Throws StoreError.
  Connection(const std::string& odbc, unsigned login_timeout_s);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Statements run longer than this are cancelled by the driver (0: no limit).
  void set_query_timeout(unsigned seconds) { query_timeout_s_ = seconds; }

  // Runs `sql` with `params` for its `?` in order; the rows it changed.
  std::int64_t execute(const std::string& sql, const std::vector<Value>& params = {});
  // Runs `sql` and fetches every row of its result, each column as text.
  std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {});

  // Transactions: begin() turns autocommit off until commit() or rollback().
  void begin();
  void commit();
  void rollback();

  // A statement prepared once and run many times (a batch of inserts).
  class Prepared {
   public:
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    std::int64_t execute(const std::vector<Value>& params);

   private:
    friend class Connection;
    struct Handle;
    explicit Prepared(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
  };
  std::unique_ptr<Prepared> prepare(const std::string& sql);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  unsigned query_timeout_s_ = 0;
};

// UTF-8 and UTF-16 (as ODBC's wide text), both ways. Bytes that are no
// UTF-8 and NUL characters (which PostgreSQL's text cannot hold) become U+FFFD.
std::u16string utf16_from_utf8(const std::string& text);
std::string utf8_from_utf16(const std::u16string& text);

}  // namespace vantrel::store
