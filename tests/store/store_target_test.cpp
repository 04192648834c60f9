// The store's address: URIs and ODBC strings into the driver's connection
// string, and every form of a password refused without being repeated.
#include "store/store_target.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "station/publish_status.h"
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

// The backlog's words and alarm, in virtual time.
TEST(PublishStatus, TheBacklogIsShownAndTurnsIntoAnAlarmAfterItsMinutesOrAtOnceWhenRetryingCannotMend) {
  const std::int64_t t0 = 1772348709042;  // 2026-03-01T07:05:09.042Z
  station::PublishStatus waiting;
  waiting.store = "postgresql://db/plant";
  waiting.unsent = 37;
  waiting.oldest_ms = t0;
  station::PublishStatus away = waiting;
  away.cause = "unreachable";
  away.problem = "the plant's store cannot be reached: Connection refused";
  station::PublishStatus login = waiting;
  login.cause = "authentication";
  login.problem = "the plant's store refused the login";
  login.needs_action = true;
  station::PublishStatus sent;
  sent.store = waiting.store;
  struct Case {
    const station::PublishStatus* status;
    std::int64_t after_ms;
    bool alarm;
    const char* text;
  };
  const Case cases[] = {
      {&sent, 3600000, false, "plant's store: every record sent"},
      {&waiting, 30000, false, "not yet in the plant's store: 37 records, oldest under 1 min"},
      {&waiting, 12 * 60000 + 59000, false, "not yet in the plant's store: 37 records, oldest 12 min"},
      {&away, 14 * 60000 + 59999, false,
       "not yet in the plant's store: 37 records, oldest 14 min: the plant's store cannot be reached: Connection "
       "refused"},
      {&away, 15 * 60000, true,
       "not yet in the plant's store: 37 records, oldest 15 min: the plant's store cannot be reached: Connection "
       "refused"},
      {&login, 1000, true, "not yet in the plant's store: 37 records, oldest under 1 min: the plant's store refused the login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(station::publish_alarm(*c.status, t0 + c.after_ms, 15), c.alarm);
    EXPECT_EQ(station::publish_text(*c.status, t0 + c.after_ms), c.text);
  }
  // A shorter PublishAlarm, and a clock behind the record's time.
  EXPECT_TRUE(station::publish_alarm(waiting, t0 + 5 * 60000, 5));
  EXPECT_FALSE(station::publish_alarm(waiting, t0 - 60000, 0 + 1));

  station::PublishStatus alarm = away;
  alarm.alarm = true;
  const auto event = nlohmann::json::parse(station::publish_event(alarm, t0 + 16 * 60000));
  EXPECT_EQ(event, nlohmann::json::parse(R"({"event":"publish","time":"2026-03-01T07:21:09.042Z",
      "store":"postgresql://db/plant","unsent":37,"oldest":"2026-03-01T07:05:09.042Z","oldest_min":16,"alarm":true,
      "cause":"unreachable","problem":"the plant's store cannot be reached: Connection refused"})"));
  EXPECT_EQ(nlohmann::json::parse(station::publish_event(sent, t0)),
            nlohmann::json::parse(R"({"event":"publish","time":"2026-03-01T07:05:09.042Z",
      "store":"postgresql://db/plant","unsent":0,"alarm":false})"));
}

}  // namespace
}  // namespace vantrel::store
