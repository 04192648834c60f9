// Where the plant's record store is: a `postgresql://` URI as PostgreSQL's
// own tools read it (postgresql://host:port/db?user=station,
// postgresql:///db?host=/run/postgresql), or an ODBC connection string
// passed through as written (DSN=plant, Driver={PostgreSQL Unicode};...).
// Either becomes the connection string the ODBC driver manager takes.
//
// Never a password: a target holding one (user:secret@, ?password=, Pwd=,
// Password=) is refused, and the refusal names the ways that keep it
// elsewhere without repeating the secret. What remains may be shown and
// recorded as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::store {

// The ODBC driver a URI is reached through: "PostgreSQL Unicode" on Linux
// (Debian's odbc-postgresql), "PostgreSQL Unicode(x64)" on 64-bit Windows
// (the PostgreSQL ODBC installer's name). VANTREL_ODBC_DRIVER, when set,
// names another one (a name from the driver manager's list, or the path of
// the driver's library).
std::string default_odbc_driver();

struct StoreTarget {
  std::string shown;        // the target as given (it holds no password), for messages and the position file
  std::string odbc;         // the ODBC connection string
  bool from_uri = false;
};

// The target `text` names, reached through `driver` where it is a URI.
// Nothing, with the reason in `problem`, for a target that is neither, or
// that holds a password (the message then names the password file, a DSN
// and client certificates, and never the secret).
std::optional<StoreTarget> parse_store_target(std::string_view text, const std::string& driver, std::string* problem);

// The refusal of a target that holds a password, as parse_store_target words it.
std::string password_refusal();

}  // namespace vantrel::store
