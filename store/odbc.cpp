/*
 * Carries Connection's calls to ODBC's wide functions, turning each failure into a StoreError
 * through check() and diagnosis(). Connection holds the environment and connection handles in
 * Handles, and each execute() or query() allocates a Statement, binds every parameter as UTF-16
 * text, runs it and frees it at the end of the call. begin(), commit() and rollback() switch
 * autocommit off and back on around a transaction. A Prepared keeps one statement handle and
 * rebinds it for each run. utf16_from_utf8 and utf8_from_utf16 convert every piece of text that
 * crosses the driver.
 */
#include "store/odbc.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace vantrel::store {
namespace {

// wide() reinterprets a u16string's buffer as SQLWCHAR, which is sound only when the two are the
// same size; elsewhere the build stops here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide text is UTF-16 here");

// The pointer lives only as long as `text` is neither destroyed nor resized, so every buffer
// handed to the driver must outlast the call that reads it.
SQLWCHAR* wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// What ODBC said about the last call on `handle`: every diagnostic record's
// text, the first one's SQLSTATE.
StoreError diagnosis(SQLSMALLINT type, SQLHANDLE handle, const char* doing) {
  std::string sqlstate;
  std::string text;
  for (SQLSMALLINT i = 1; i <= 8; ++i) {
    // Five SQLSTATE characters and the terminator.
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[2048];
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                       static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
    // `length` is the whole message even when it was cut, so it is clamped to the 2047 characters
    // the buffer holds before its terminator; a 3000-character message shows 2047.
    const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                                    sizeof message / sizeof message[0] - 1);
    std::string line = utf8_from_utf16(std::u16string(reinterpret_cast<const char16_t*>(message), shown));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Each line of a server's message on its own: "FATAL:  ...\n" and the like.
    for (std::size_t nl; (nl = line.find('\n')) != std::string::npos;) line.replace(nl, 1, "; ");
    // Only the first record's SQLSTATE is kept.
    if (sqlstate.empty()) sqlstate = utf8_from_utf16(std::u16string(reinterpret_cast<const char16_t*>(state), 5));
    if (!line.empty() && text.find(line) == std::string::npos) text += (text.empty() ? "" : "; ") + line;
  }
  // With no record read, the SQLSTATE stays empty and StoreError's message has no "(SQLSTATE ...)"
  // part.
  if (text.empty()) text = std::string(doing) + " failed, and the driver said nothing more";
  return StoreError(sqlstate, text);
}

void check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* doing) {
  // SQL_NO_DATA counts as success, as from a statement that matched no rows.
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO || r == SQL_NO_DATA) return;
  // An invalid handle has no diagnostics to read, so a general SQLSTATE is given instead.
  if (r == SQL_INVALID_HANDLE) throw StoreError("HY000", std::string(doing) + ": an invalid ODBC handle");
  throw diagnosis(type, handle, doing);
}

struct Statement {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  Statement(SQLHDBC connection, unsigned timeout_s) {
    check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle), SQL_HANDLE_DBC, connection, "a statement");
    if (timeout_s > 0) {
      // The result is not checked: a driver that refuses the timeout runs the statement without
      // one.
      SQLSetStmtAttr(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(timeout_s)),
                     0);
    }
  }
  ~Statement() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

// The parameters' buffers, kept until the statement has run.
struct Bound {
  std::vector<std::u16string> texts;
  std::vector<SQLLEN> lengths;
};

// Both vectors are sized in full before anything is bound, so they never reallocate while the
// driver holds pointers to their elements. NULL binds an empty text with SQL_NULL_DATA as its
// length.
void bind(SQLHSTMT statement, const std::vector<Value>& params, Bound& bound) {
  bound.texts.assign(params.size(), {});
  bound.lengths.assign(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i) {
    SQLLEN& length = bound.lengths[i];
    std::u16string& text = bound.texts[i];
    if (params[i]) {
      text = utf16_from_utf8(*params[i]);
      length = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
    } else {
      length = SQL_NULL_DATA;
    }
    // The declared size is at least 1, even for an empty or NULL value; a value of more than 4000
    // characters, such as one of 5000, is declared SQL_WLONGVARCHAR with size 5000.
    const SQLULEN column = std::max<SQLULEN>(text.size(), 1);
    check(SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                           column > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, column, 0, wide(text),
                           static_cast<SQLLEN>(text.size() * sizeof(char16_t)), &length),
          SQL_HANDLE_STMT, statement, "binding a parameter");
  }
}

std::int64_t affected(SQLHSTMT statement) {
  SQLLEN rows = 0;
  // 0 when the driver cannot say; the driver's own answer may still be -1.
  if (!SQL_SUCCEEDED(SQLRowCount(statement, &rows))) return 0;
  return rows;
}

}  // namespace

// An invalid or cut-off sequence takes up one byte and gives U+FFFD, and the bytes after it are
// read again as leads. For example, C3 A9 has the lead C3, so size 2; 0xC3 & 0x1F = 3, and (3 <<
// 6) | 0x29 = 0xE9 is "é".
std::u16string utf16_from_utf8(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    char32_t c = 0xFFFD;
    std::size_t size = 1;
    if (lead < 0x80) {
      c = lead == 0 ? 0xFFFD : lead;
    } else if (lead >= 0xC2 && lead < 0xF5) {
      size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t value = lead & (0x7F >> size);
      bool good = i + size <= text.size();
      for (std::size_t k = 1; good && k < size; ++k) {
        good = (byte(i + k) & 0xC0) == 0x80;
        value = (value << 6) | (byte(i + k) & 0x3Fu);
      }
      // Rejects overlong forms (E0 80 80 would give 0, below 0x800) and surrogate code points.
      const char32_t least = size == 2 ? 0x80 : size == 3 ? 0x800 : 0x10000;
      if (good && value >= least && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
        c = value;
      } else {
        size = 1;
      }
    }
    i += size;
    // Above the BMP as a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and
    // 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A high surrogate followed by a low one makes one code point; any other surrogate becomes U+FFFD.
// Unlike the other direction, a NUL passes through as a zero byte.
std::string utf8_from_utf16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Connection::Handles {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  bool connected = false;
  // Frees in reverse order of allocation and only what was allocated, so a constructor that throws
  // partway still releases what it got.
  ~Handles() {
    if (connected) SQLDisconnect(connection);
    if (connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection);
    if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
  }
};

Connection::Connection(const std::string& odbc, unsigned login_timeout_s) : handles_(std::make_unique<Handles>()) {
  Handles& h = *handles_;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.environment))) {
    // There is no environment handle yet to read diagnostics from, hence the empty SQLSTATE.
    throw StoreError("", "the ODBC driver manager could not be started");
  }
  check(SQLSetEnvAttr(h.environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, h.environment, "choosing ODBC 3");
  check(SQLAllocHandle(SQL_HANDLE_DBC, h.environment, &h.connection), SQL_HANDLE_ENV, h.environment,
        "a connection");
  if (login_timeout_s > 0) {
    SQLSetConnectAttr(h.connection, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(login_timeout_s)), 0);
  }
  std::u16string text = utf16_from_utf8(odbc);
  // With no window and SQL_DRIVER_NOPROMPT, the driver never asks for missing pieces; an
  // incomplete string fails instead.
  check(SQLDriverConnectW(h.connection, nullptr, wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr, 0,
                          nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, h.connection, "connecting");
  h.connected = true;
}

Connection::~Connection() = default;

std::int64_t Connection::execute(const std::string& sql, const std::vector<Value>& params) {
  // The timeout in force at this call applies to this statement alone.
  Statement statement(handles_->connection, query_timeout_s_);
  Bound bound;
  bind(statement.handle, params, bound);
  std::u16string text = utf16_from_utf8(sql);
  check(SQLExecDirectW(statement.handle, wide(text), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT,
        statement.handle, "running a statement");
  return affected(statement.handle);
}

std::vector<Row> Connection::query(const std::string& sql, const std::vector<Value>& params) {
  Statement statement(handles_->connection, query_timeout_s_);
  Bound bound;
  bind(statement.handle, params, bound);
  std::u16string text = utf16_from_utf8(sql);
  check(SQLExecDirectW(statement.handle, wide(text), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT,
        statement.handle, "running a query");
  SQLSMALLINT columns = 0;
  check(SQLNumResultCols(statement.handle, &columns), SQL_HANDLE_STMT, statement.handle, "reading a result");
  std::vector<Row> rows;
  for (;;) {
    const SQLRETURN r = SQLFetch(statement.handle);
    if (r == SQL_NO_DATA) break;
    check(r, SQL_HANDLE_STMT, statement.handle, "fetching a row");
    Row row;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      std::u16string value;
      bool null = false;
      // In pieces: a long text comes in as many calls as it needs.
      for (;;) {
        char16_t buffer[1024];
        SQLLEN length = 0;
        const SQLRETURN got = SQLGetData(statement.handle, c, SQL_C_WCHAR, buffer, sizeof buffer, &length);
        if (got == SQL_NO_DATA) break;
        check(got, SQL_HANDLE_STMT, statement.handle, "reading a value");
        if (length == SQL_NULL_DATA) {
          null = true;
          break;
        }
        const std::size_t room = sizeof buffer / sizeof buffer[0] - 1;
        const std::size_t chars =
            length == SQL_NO_TOTAL || static_cast<std::size_t>(length) / sizeof(char16_t) > room
                ? room
                : static_cast<std::size_t>(length) / sizeof(char16_t);
        value.append(buffer, chars);
        if (got == SQL_SUCCESS) break;
      }
      // NULL stays apart from an empty text.
      row.push_back(null ? Value() : Value(utf8_from_utf16(value)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void Connection::begin() {
  check(SQLSetConnectAttr(handles_->connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                          0),
        SQL_HANDLE_DBC, handles_->connection, "starting a transaction");
}

void Connection::commit() {
  check(SQLEndTran(SQL_HANDLE_DBC, handles_->connection, SQL_COMMIT), SQL_HANDLE_DBC, handles_->connection,
        "committing");
  // Autocommit is restored only after a successful commit; if the commit throws, it stays off.
  check(SQLSetConnectAttr(handles_->connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                          0),
        SQL_HANDLE_DBC, handles_->connection, "ending a transaction");
}

void Connection::rollback() {
  // Results are ignored, so rollback() does not throw while another error is being handled.
  SQLEndTran(SQL_HANDLE_DBC, handles_->connection, SQL_ROLLBACK);
  SQLSetConnectAttr(handles_->connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// Keeps the ODBC statement type out of odbc.h.
struct Connection::Prepared::Handle {
  Statement statement;
  Handle(SQLHDBC connection, unsigned timeout_s) : statement(connection, timeout_s) {}
};

Connection::Prepared::Prepared(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Connection::Prepared::~Prepared() = default;

std::int64_t Connection::Prepared::execute(const std::vector<Value>& params) {
  SQLHSTMT statement = handle_->statement.handle;
  Bound bound;
  bind(statement, params, bound);
  check(SQLExecute(statement), SQL_HANDLE_STMT, statement, "running a statement");
  const std::int64_t rows = affected(statement);
  // SQL_CLOSE closes any result but keeps the prepared statement, so the next execute() can run it
  // again; `bound` is freed only after that.
  SQLFreeStmt(statement, SQL_CLOSE);
  return rows;
}

std::unique_ptr<Connection::Prepared> Connection::prepare(const std::string& sql) {
  // The query timeout is fixed when the statement is prepared; a later set_query_timeout() does
  // not change it.
  auto handle = std::make_unique<Prepared::Handle>(handles_->connection, query_timeout_s_);
  std::u16string text = utf16_from_utf8(sql);
  check(SQLPrepareW(handle->statement.handle, wide(text), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT,
        handle->statement.handle, "preparing a statement");
  return std::unique_ptr<Prepared>(new Prepared(std::move(handle)));
}

}  // namespace vantrel::store
