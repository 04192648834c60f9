#include "store/store_target.h"

#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/install_config.h"

namespace vantrel::store {
namespace {

// Compares a slice of the prefix's length through same_name, so text shorter than the prefix never
// matches.
bool starts_with_name(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

// Returns -1 for a character that is no hex digit; the caller treats that as a broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; nothing for a broken escape or a NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the '%'. Traced: "a%4" fails because i + 2 = 3 is not
    // below the size 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // Traced: "%2F" gives 2 * 16 + 15 = 47, the character '/'.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// A value as the ODBC connection string takes it: in braces where it holds
// what would end it or start another attribute. Nothing for a value that
// cannot be written safely (a brace, or a character below space).
std::optional<std::string> odbc_value(const std::string& value) {
  for (char c : value) {
    if (c == '{' || c == '}' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  // Traced: "plant" stays as it is, and "my db" becomes "{my db}".
  if (value.find_first_of(";= ") == std::string::npos) return value;
  return "{" + value + "}";
}

// A value as libpq's key=value list takes it (inside the driver's pqopt).
std::string libpq_value(const std::string& value) {
  // Backslash-escapes quotes and backslashes inside single quotes. Traced: o'k becomes 'o\'k'.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The URI's parameters the driver's own attributes stand for; the others
// that libpq knows and that hold no secret go to libpq through pqopt.
constexpr const char* kLibpqParameters[] = {
    "connect_timeout", "application_name", "sslcert",   "sslkey",         "sslrootcert",       "sslcrl",
    "sslcrldir",       "sslsni",           "passfile",  "target_session_attrs", "keepalives", "keepalives_idle",
    "keepalives_interval", "keepalives_count", "gssencmode", "krbsrvname", "channel_binding", "require_auth",
    "hostaddr",        "options",          "tcp_user_timeout", "ssl_min_protocol_version", "ssl_max_protocol_version",
};

bool is_secret_key(std::string_view key) {
  return same_name(key, "password") || same_name(key, "pwd") || same_name(key, "sslpassword");
}

std::optional<StoreTarget> from_uri(std::string_view text, std::size_t scheme_end, const std::string& driver,
                                    std::string* problem) {
  auto fail = [&](const std::string& why) -> std::optional<StoreTarget> {
    if (problem) *problem = "the store's URI " + why;
    return std::nullopt;
  };
  // The query after '?' is split off first, then the path after the first '/', then the user
  // before the last '@'. Traced: "station@db1:5433/plant?sslmode=require" gives user station,
  // authority db1:5433, path plant and query sslmode=require.
  std::string_view rest = text.substr(scheme_end);
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest;
  std::string_view path;
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  std::string user, host, port, database, sslmode;
  std::vector<std::pair<std::string, std::string>> pqopt;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // Any ':' in the user part marks user:password and is refused, even when the password is
    // empty.
    if (userinfo.find(':') != std::string_view::npos) {
      if (problem) *problem = password_refusal();
      return std::nullopt;
    }
    const auto decoded = percent_decoded(userinfo);
    if (!decoded) return fail("has a broken %-escape in its user name");
    user = *decoded;
  }
  // host[:port], [ipv6][:port], or several of them separated by commas (as written).
  if (!authority.empty()) {
    std::string_view host_part = authority;
    std::string_view port_part;
    // Traced: "[::1]:5433" gives host "::1" and port "5433"; "[::1]" alone leaves the port empty.
    if (authority.front() == '[') {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return fail("has a '[' without its ']'");
      host_part = authority.substr(1, close - 1);
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return fail("has text after its host's ']'");
        port_part = authority.substr(close + 2);
      }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos &&
                                                               authority.find(',') == std::string_view::npos) {
      host_part = authority.substr(0, colon);
      port_part = authority.substr(colon + 1);
    }
    const auto decoded_host = percent_decoded(host_part);
    if (!decoded_host) return fail("has a broken %-escape in its host");
    host = *decoded_host;
    port = std::string(port_part);
  }
  if (!path.empty()) {
    const auto decoded = percent_decoded(path);
    if (!decoded) return fail("has a broken %-escape in its database name");
    database = *decoded;
  }
  // Empty pairs such as those from "&&" are skipped, and a key with no '=' gets an empty value.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const auto key = percent_decoded(pair.substr(0, eq));
    const auto value = percent_decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) return fail("has a broken %-escape in its parameters");
    if (is_secret_key(*key)) {
      if (problem) *problem = password_refusal();
      return std::nullopt;
    }
    // Query parameters override what the authority gave: "?host=x" replaces the host taken from
    // before the '/'.
    if (*key == "user") {
      user = *value;
    } else if (*key == "host") {
      host = *value;
    } else if (*key == "port") {
      port = *value;
    } else if (*key == "dbname") {
      database = *value;
    } else if (*key == "sslmode") {
      sslmode = *value;
    } else {
      bool known = false;
      // An unknown key is refused rather than dropped, so a mistyped parameter is reported.
      for (const char* name : kLibpqParameters) known = known || *key == name;
      if (!known) return fail("has the parameter '" + *key + "', which PostgreSQL does not know");
      pqopt.emplace_back(*key, *value);
    }
  }
  // An empty port passes; "54a" fails.
  for (char c : port) {
    if (c < '0' || c > '9') return fail("has a port that is no number");
  }

  std::string odbc = "Driver=";
  const auto driver_value = odbc_value(driver);
  // An empty driver name, or one with a brace or a control character, is refused.
  if (!driver_value || driver.empty()) return fail("cannot name the ODBC driver '" + driver + "'");
  // A driver name is written in braces, as the driver manager's examples do.
  odbc += driver.find_first_of("/\\") == std::string::npos ? "{" + driver + "}" : *driver_value;
  const std::pair<const char*, const std::string*> attributes[] = {
      {"Server", &host}, {"Port", &port}, {"Database", &database}, {"Uid", &user}, {"SSLmode", &sslmode}};
  for (const auto& [name, value] : attributes) {
    // Empty attributes are left out of the string altogether.
    if (value->empty()) continue;
    const auto written = odbc_value(*value);
    if (!written) return fail(std::string("has a ") + name + " with a brace or a control character in it");
    odbc += std::string(";") + name + "=" + *written;
  }
  if (!pqopt.empty()) {
    std::string options;
    // Traced: connect_timeout=5 and application_name=st 1 become "connect_timeout='5'
    // application_name='st 1'", inside pqopt={...}.
    for (const auto& [key, value] : pqopt) options += (options.empty() ? "" : " ") + key + "=" + libpq_value(value);
    // A brace would end the pqopt value early, so a brace anywhere in the options fails.
    if (options.find_first_of("{}") != std::string::npos) return fail("has a brace in a parameter");
    odbc += ";pqopt={" + options + "}";
  }
  StoreTarget target;
  // The URI as given, which holds no password because any password was refused above.
  target.shown = std::string(text);
  target.odbc = odbc;
  target.from_uri = true;
  return target;
}

// Whether an ODBC connection string holds a password: Pwd=, Password=, or
// one inside the driver's pqopt.
bool odbc_holds_password(std::string_view text) {
  // Walks the string one attribute at a time, skipping ';' and spaces before each key and trimming
  // spaces after it.
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ';' || text[pos] == ' ')) ++pos;
    const std::size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) break;
    std::string_view key = text.substr(pos, eq - pos);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::size_t end = eq + 1;
    std::string_view value;
    // In a braced value "}}" is an escaped brace, and the first single '}' ends the value. Traced:
    // "Pwd={a;b}" gives key Pwd and value "a;b", so the ';' inside does not split it.
    if (end < text.size() && text[end] == '{') {
      std::size_t close = end + 1;
      while (close < text.size()) {
        if (text[close] == '}') {
          if (close + 1 < text.size() && text[close + 1] == '}') {
            close += 2;
            continue;
          }
          break;
        }
        ++close;
      }
      value = text.substr(end + 1, close - end - 1);
      end = text.find(';', close);
    } else {
      end = text.find(';', end);
      value = text.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1);
    }
    // The key alone decides, even with an empty value.
    if (is_secret_key(key)) return true;
    // Lower-cases the value and searches it for "password", so "sslpassword=x" inside pqopt also
    // counts.
    if (same_name(key, "pqopt") || same_name(key, "ConnSettings")) {
      std::string lower;
      for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("password") != std::string::npos) return true;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::string default_odbc_driver() {
  // A non-empty VANTREL_ODBC_DRIVER takes precedence over the platform's name; an empty one is
  // ignored.
  if (const char* driver = std::getenv("VANTREL_ODBC_DRIVER"); driver && *driver) return driver;
#ifdef _WIN32
  return "PostgreSQL Unicode(x64)";
#else
  return "PostgreSQL Unicode";
#endif
}

std::string password_refusal() {
  return "the store's address holds a password, which is never kept in a station file or given on the command "
         "line: keep it in PostgreSQL's password file (~/.pgpass, or the file PGPASSFILE names; "
         "%APPDATA%\\postgresql\\pgpass.conf on Windows, which the PostgreSQL ODBC driver reads too), in a DSN "
         "set up by the plant's IT, or use client certificates (sslcert, sslkey) instead";
}

std::optional<StoreTarget> parse_store_target(std::string_view text, const std::string& driver, std::string* problem) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  for (std::string_view scheme : {std::string_view("postgresql://"), std::string_view("postgres://")}) {
    if (starts_with_name(text, scheme)) return from_uri(text, scheme.size(), driver, problem);
  }
  // The message does not repeat the text, since it may hold a secret.
  if (text.find('=') == std::string_view::npos) {
    // Not shown: whatever it is, it may hold a secret.
    if (problem) {
      *problem = "the store is neither a postgresql:// URI (postgresql://host:port/db?user=station) nor an ODBC "
                 "connection string (DSN=plant, Driver={PostgreSQL Unicode};Server=...)";
    }
    return std::nullopt;
  }
  if (odbc_holds_password(text)) {
    if (problem) *problem = password_refusal();
    return std::nullopt;
  }
  // Runs after the password check, so a string with both problems is reported as holding a
  // password.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      if (problem) *problem = "the store's ODBC connection string has a control character in it";
      return std::nullopt;
    }
  }
  StoreTarget target;
  // `shown` and `odbc` are the same string, and from_uri keeps its default value.
  target.shown = std::string(text);
  target.odbc = std::string(text);
  return target;
}

}  // namespace vantrel::store
