// A PostgreSQL server of the test's own: initdb into a folder under /tmp,
// the server on a free port of 127.0.0.1 with its socket in that folder,
// stopped and removed at the end. When the tests run as root, the server
// runs as `nobody` (PostgreSQL refuses to run as root).
//
// Logins: the superuser `postgres` without a password (the socket, and TCP
// from 127.0.0.1); every other role over TCP with its password
// (SCRAM-SHA-256), which the station's side reads from a password file.
//
// VANTREL_PG_BIN (initdb, pg_ctl) and VANTREL_PSQLODBC (the ODBC driver's
// library, named by path so that no system set-up is needed) come from the
// build.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vantrel::test {

#ifndef VANTREL_PG_BIN
#define VANTREL_PG_BIN "/usr/lib/postgresql/15/bin"
#endif
#ifndef VANTREL_PSQLODBC
#define VANTREL_PSQLODBC "psqlodbcw.so"
#endif

class PgServer {
 public:
  PgServer() {
    char pattern[] = "/tmp/vantrel-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    as_user_ = ::geteuid() == 0 ? "runuser -u nobody -- " : "";
    if (::geteuid() == 0 && ::chown(dir_.c_str(), 65534, 65534) != 0) {
      error_ = "cannot give the folder to nobody";
      return;
    }
    port_ = free_port();
    if (!shell(as_user_ + VANTREL_PG_BIN "/initdb -D " + dir_ + "/data -U postgres -A trust -E UTF8 --locale=C "
               "--no-sync >" + dir_ + "/initdb.log 2>&1")) {
      error_ = "initdb failed: " + read(dir_ + "/initdb.log");
      return;
    }
    // Roles other than the superuser log in with their password.
    std::ofstream(dir_ + "/data/pg_hba.conf") << "local all all trust\n"
                                                 "host all postgres 127.0.0.1/32 trust\n"
                                                 "host all all 127.0.0.1/32 scram-sha-256\n";
    start();
  }
  ~PgServer() {
    if (!dir_.empty()) {
      if (running_) stop("fast");
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }

  // Starts the server (again); false with error() on failure.
  bool start() {
    running_ = shell(as_user_ + VANTREL_PG_BIN "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 " +
                     "-o \"-p " + std::to_string(port_) + " -k " + dir_ +
                     " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=40\" start >/dev/null 2>&1");
    if (!running_) error_ = "the server did not start: " + read(dir_ + "/server.log");
    return running_;
  }
  // Stops it: "fast", or "immediate" (as a crash would, no shutdown checkpoint).
  bool stop(const std::string& mode) {
    const bool ok = shell(as_user_ + VANTREL_PG_BIN "/pg_ctl -D " + dir_ + "/data -m " + mode +
                          " -w stop >/dev/null 2>&1");
    running_ = !ok;
    return ok;
  }

  // Runs `sql` (the test's own text) as the superuser with psql on the
  // socket; its output (unaligned, tuples only), or "ERROR..." on failure.
  std::string psql(const std::string& sql, const std::string& database = "postgres") const {
    const std::string file = dir_ + "/statement.sql";
    std::ofstream(file) << "SET client_min_messages = warning;\n" << sql;
    ::chmod(file.c_str(), 0644);
    const std::string out = dir_ + "/psql.out";
    const std::string command = "psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + dir_ + " -p " + std::to_string(port_) +
                                " -U postgres -d " + database + " -f " + file + " >" + out + " 2>&1";
    const bool ok = shell(command);
    std::string text = read(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return ok ? text : "ERROR " + text;
  }

  // An ODBC connection string for `database` as `user`, the driver named by its path.
  std::string odbc(const std::string& database, const std::string& user = "postgres") const {
    return "Driver=" VANTREL_PSQLODBC ";Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + database +
           ";Uid=" + user;
  }
  // The same as a postgresql:// URI (reached through VANTREL_ODBC_DRIVER, see odbc_driver()).
  std::string uri(const std::string& database, const std::string& user = "postgres") const {
    return "postgresql://127.0.0.1:" + std::to_string(port_) + "/" + database + "?user=" + user;
  }
  static std::string odbc_driver() { return VANTREL_PSQLODBC; }

 private:
  static bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
  }

  std::string dir_;
  std::string as_user_;
  std::string error_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace vantrel::test
