// The store's address: URIs and ODBC strings into the driver's connection
// string, and every form of a password refused without being repeated.
#include "store/store_target.h"

#include <gtest/gtest.h>

#include "store/odbc.h"

namespace vantrel::store {
namespace {

struct TargetCase {
  const char* text;
  const char* odbc;  // nullptr: refused
  const char* problem_part = "";
};

const TargetCase kTargets[] = {
    {"postgresql://db.plant:5433/records?user=station",
     "Driver={PostgreSQL Unicode};Server=db.plant;Port=5433;Database=records;Uid=station"},
    {"postgresql:///records?host=/run/postgresql", "Driver={PostgreSQL Unicode};Server=/run/postgresql;Database=records"},
    {"postgres://station@db.plant/records", "Driver={PostgreSQL Unicode};Server=db.plant;Database=records;Uid=station"},
    {"postgresql://[::1]:6000/r?user=s", "Driver={PostgreSQL Unicode};Server=::1;Port=6000;Database=r;Uid=s"},
    {"postgresql://db/r?user=s&sslmode=verify-full&sslrootcert=/etc/plant/ca.crt",
     "Driver={PostgreSQL Unicode};Server=db;Database=r;Uid=s;SSLmode=verify-full;pqopt={sslrootcert='/etc/plant/ca.crt'}"},
    {"postgresql://db/my%20records?user=line%3B3",
     "Driver={PostgreSQL Unicode};Server=db;Database={my records};Uid={line;3}"},
    // A value that would add an attribute stays inside its own braces.
    {"postgresql://db/r?user=s%3BPwd%3Dx", "Driver={PostgreSQL Unicode};Server=db;Database=r;Uid={s;Pwd=x}"},
    {"postgresql://db/r?user=a%7Db", nullptr, "brace"},
    {"DSN=plant", "DSN=plant"},
    {"Driver={PostgreSQL Unicode};Server=db;Port=5432;Database=r;Uid=station;SSLmode=require",
     "Driver={PostgreSQL Unicode};Server=db;Port=5432;Database=r;Uid=station;SSLmode=require"},
    {"postgresql://db/r?user=s&frobnicate=1", nullptr, "frobnicate"},
    {"postgresql://db:54x/r", nullptr, "port"},
    {"db.plant", nullptr, "neither"},
};

TEST(StoreTarget, UrisAndOdbcStringsBecomeTheDriversConnectionString) {
  for (const TargetCase& c : kTargets) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const auto target = parse_store_target(c.text, "PostgreSQL Unicode", &problem);
    if (c.odbc) {
      ASSERT_TRUE(target) << problem;
      EXPECT_EQ(target->odbc, c.odbc);
      EXPECT_EQ(target->shown, c.text);
    } else {
      EXPECT_FALSE(target);
      EXPECT_NE(problem.find(c.problem_part), std::string::npos) << problem;
    }
  }
}

TEST(StoreTarget, ADriverGivenByPathIsWrittenAsIs) {
  const auto target = parse_store_target("postgresql://h/r", "/usr/lib/odbc/psqlodbcw.so", nullptr);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->odbc, "Driver=/usr/lib/odbc/psqlodbcw.so;Server=h;Database=r");
}

TEST(StoreTarget, APasswordIsRefusedInEveryFormWithoutBeingRepeated) {
  const char* secret = "S3cr3t-xyzzy";
  const std::string forms[] = {
      std::string("postgresql://station:") + secret + "@db/records",
      std::string("postgresql://db/records?user=station&password=") + secret,
      std::string("postgresql://db/records?sslpassword=") + secret,
      std::string("postgres://db/records?user=station&PASSWORD=") + secret,
      std::string("Driver={PostgreSQL Unicode};Server=db;Uid=station;Pwd=") + secret,
      std::string("DSN=plant;password=") + secret,
      std::string("DSN=plant; PWD = {") + secret + "}",
      std::string("DSN=plant;pqopt={password=") + secret + "}",
  };
  for (const std::string& text : forms) {
    SCOPED_TRACE(text);
    std::string problem;
    EXPECT_FALSE(parse_store_target(text, "PostgreSQL Unicode", &problem));
    EXPECT_EQ(problem, password_refusal());
    EXPECT_EQ(problem.find(secret), std::string::npos);
  }
  // The refusal names the ways that keep a password elsewhere.
  for (const char* way : {"~/.pgpass", "PGPASSFILE", "%APPDATA%\\postgresql\\pgpass.conf", "DSN", "certificates"}) {
    EXPECT_NE(password_refusal().find(way), std::string::npos) << way;
  }
}

TEST(StoreText, Utf8AndUtf16BothWays) {
  const std::string texts[] = {"plain", "Müller-Ø", "板子 serial", "emoji \xF0\x9F\x98\x80 end", ""};
  for (const std::string& text : texts) EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(text)), text);
  // What PostgreSQL's text cannot hold, and bytes that are no UTF-8, become U+FFFD.
  EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(std::string("a\0b", 3))), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_from_utf16(utf16_from_utf8("a\xC3(")), "a\xEF\xBF\xBD(");
  EXPECT_EQ(utf8_from_utf16(utf16_from_utf8("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantrel::store
