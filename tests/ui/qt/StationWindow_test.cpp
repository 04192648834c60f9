// The station window end to end, offscreen: the real window on the real
// station, its boards a simulated bench inside the program (as
// `VantrelStation --simulate`), driven by keys and clicks as an operator
// would, the tiles' texts and colours read back from what was painted.
// Screenshots of each step go to the build folder (station-window-*.png).
// Before Qt's headers, whose keyword macros would take its "slots".
#include "station/record_reader.h"
#include "ui/qt/station/StationWindow.h"

#include <QMessageBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/main_loop.h"
#include "platform/qt/qt_clock.h"
#include "station/pin.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/station/station_run.h"

namespace vantrel::ui {
namespace {

using test::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class StationWindowTest : public testing::WidgetTest {
 protected:
  // Starts the window on a station file with `keys` ([Station] lines) and a
  // simulated bench of `count` slots.
  void start(const std::string& keys, int count, std::vector<int> failing = {}, std::uint32_t removal_ms = 200) {
    const std::string file = dir / "line.ini";
    std::ofstream(file) << "[Station]\nPace=fast\nSettle=100\nRecord=" << record << "\n" << keys;
    StationCommandLine command_line;
    std::vector<std::string> args = {file, "--program-dir", VANTREL_BIN_DIR, "--simulate", std::to_string(count),
                                     "--simulate-removal-ms", std::to_string(removal_ms)};
    for (int k : failing) args.insert(args.end(), {"--simulate-fail", std::to_string(k)});
    ASSERT_FALSE(read_station_command_line(args, command_line));
    loop = make_main_loop();
    window = std::make_unique<StationWindow>();
    station::SetupProblem problem;
    run = StationRun::start(command_line, *loop, *window, clock, &problem);
    ASSERT_TRUE(run) << problem.text;
    window->set_presenter(&run->presenter());
    window->resize(1366, 768);
    window->show();
    ASSERT_TRUE(until([&] { return window->tile_count() == static_cast<std::size_t>(count); }));
  }
  ~StationWindowTest() override {
    window.reset();
    run.reset();
  }

  bool until(const std::function<bool()>& done, int limit_ms = 20000) {
    for (int waited = 0; waited < limit_ms; waited += 10) {
      if (done()) return true;
      QTest::qWait(10);
    }
    return done();
  }
  StationTileWidget* tile(const std::string& name) const {
    for (std::size_t i = 0; i < window->tile_count(); ++i) {
      if (window->tile_widget(i)->tile().name == name) return window->tile_widget(i);
    }
    return nullptr;
  }
  // What the tile painted, line by line, and the colour of its face on screen.
  static QStringList painted(StationTileWidget* t) {
    t->repaint();
    return t->drawn_texts();
  }
  static QColor face_colour(StationTileWidget* t) {
    const QImage image = t->grab().toImage();
    const QRect face = t->face();
    return image.pixelColor(face.left() + 1, face.top() + 1);
  }
  bool shows(const std::string& name, const QString& text, int limit_ms = 20000) {
    return until([&] { return tile(name) && painted(tile(name)).contains(text); }, limit_ms);
  }
  void screenshot(const char* step) {
    window->grab().save(QString::fromLatin1(VANTREL_BINARY_DIR "/station-window-") + QLatin1String(step) +
                        QLatin1String(".png"));
  }
  station::RecordRead records() const { return station::read_records(read_file(record), record); }

  TempDir dir;
  std::string record = dir / "records.jsonl";
  SteadyClock clock;
  std::unique_ptr<MainLoop> loop;
  std::unique_ptr<StationWindow> window;
  std::unique_ptr<StationRun> run;
};

QColor look(TileLook l) {
  const Rgb c = tile_colours(l).background;
  return QColor(c.r, c.g, c.b);
}

TEST_F(StationWindowTest, PassFailRerunLockUnlockAndStopByKeysAndClicks) {
  // slot-2 is a bad fixture: every board fails; two in a row lock it. Its
  // boards stay in long enough to be run again.
  start("LockAfter=2\nSupervisorPin=" + station::hash_pin("4711") + "\nOperator=Ana\n", 2, {2}, 3000);
  ASSERT_TRUE(shows("slot-1", "PASS"));
  EXPECT_EQ(face_colour(tile("slot-1")), look(TileLook::Pass));
  EXPECT_TRUE(window->totals()->text().contains("PASS")) << window->totals()->text().toStdString();
  ASSERT_TRUE(shows("slot-2", "FAIL"));
  EXPECT_TRUE(painted(tile("slot-2")).contains("refused at block 1"))
      << painted(tile("slot-2")).join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(face_colour(tile("slot-2")), look(TileLook::Fail));
  screenshot("1-pass-fail");

  // A click focuses the failed tile (its details below), Enter runs it again.
  QTest::mouseClick(tile("slot-2"), Qt::LeftButton);
  ASSERT_TRUE(tile("slot-2")->hasFocus());
  EXPECT_TRUE(window->details()->text().contains("slot slot-2")) << window->details()->text().toStdString();
  QTest::keyClick(tile("slot-2"), Qt::Key_Return);
  EXPECT_EQ(window->message()->text(), "slot-2: running its board again");
  ASSERT_TRUE(until([&] {
    for (const auto& row : records().rows) {
      if (row.slot == "slot-2" && row.attempt == 2) return true;
    }
    return false;
  }));
  screenshot("2-rerun");

  // The next board fails too: locked.
  ASSERT_TRUE(shows("slot-2", "LOCKED", 30000));
  EXPECT_TRUE(painted(tile("slot-2")).contains("2 failures in a row: check the fixture"))
      << painted(tile("slot-2")).join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(face_colour(tile("slot-2")), look(TileLook::Locked));
  screenshot("3-locked");

  // Enter on the locked tile asks the PIN: a wrong one, then the right one.
  for (const char* pin : {"0000", "4711"}) {
    testing::ModalDriver driver([pin](QWidget* w) {
      if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, QString::fromLatin1(pin));
        QTest::keyClick(edit, Qt::Key_Return);
      }
    });
    tile("slot-2")->setFocus();
    QTest::keyClick(tile("slot-2"), Qt::Key_Return);
    EXPECT_FALSE(driver.timed_out);
  }
  EXPECT_EQ(window->message()->text(), "slot-2: unlocked by Ana");
  EXPECT_FALSE(painted(tile("slot-2")).contains("LOCKED"));
  bool unlock_recorded = false;
  for (const std::string& event : records().events) unlock_recorded |= event.find("\"unlock\"") != std::string::npos;
  EXPECT_TRUE(unlock_recorded);
  screenshot("4-unlocked");

  // Escape while boards upload asks; Yes stops, and the window closes once
  // every port has closed.
  ASSERT_TRUE(until([&] { return tile("slot-1")->tile().state == "uploading"; }));
  std::vector<std::string> asked;
  {
    testing::ModalDriver driver([&asked](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        asked.push_back(box->text().toStdString());
        box->button(QMessageBox::Yes)->click();
      }
    });
    QTest::keyClick(tile("slot-1"), Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !window->isVisible(); }, 10000));
  }
  EXPECT_EQ(asked, std::vector<std::string>{"Stop the station?"});
  EXPECT_TRUE(run->station().done());
  EXPECT_TRUE(std::find(window->sounds().begin(), window->sounds().end(), StationSound::Pass) != window->sounds().end());
  EXPECT_TRUE(std::find(window->sounds().begin(), window->sounds().end(), StationSound::Fail) != window->sounds().end());
  const station::RecordRead read = records();
  EXPECT_EQ(read.error, "");
  EXPECT_GT(read.rows.size(), 4u);
  for (const auto& row : read.rows) EXPECT_EQ(row.operator_name, "Ana");
}

TEST_F(StationWindowTest, AScanTypedAsKeystrokesGoesToTheHighlightedTile) {
  start("Serial=scan\nSerialPattern=SN[0-9]{4}\n", 1);
  ASSERT_TRUE(shows("slot-1", "scan serial"));
  StationTileWidget* t = tile("slot-1");
  EXPECT_TRUE(t->tile().scan_target);
  EXPECT_EQ(face_colour(t), look(TileLook::Scan));
  const QImage image = t->grab().toImage();
  const Rgb mark = scan_target_colour();
  EXPECT_EQ(image.pixelColor(4, t->height() / 2), QColor(mark.r, mark.g, mark.b)) << "the waiting tile is highlighted";
  screenshot("5-scan");

  // A scanner types into whatever has the focus, and ends with Enter.
  t->setFocus();
  QTest::keyClicks(t, QStringLiteral("SN12"));
  EXPECT_TRUE(until([&] { return window->findChildren<QLabel*>().size() > 0; }));
  QTest::keyClicks(t, QStringLiteral("34"));
  QTest::keyClick(t, Qt::Key_Return);
  EXPECT_EQ(window->message()->text(), "slot-1: serial SN1234");
  ASSERT_TRUE(shows("slot-1", "PASS"));
  EXPECT_TRUE(painted(t).contains("SN1234"));
  const station::RecordRead read = records();
  ASSERT_FALSE(read.rows.empty());
  EXPECT_EQ(read.rows[0].board_serial, "SN1234");
  screenshot("6-scanned");
}

TEST_F(StationWindowTest, ARecordThatCannotBeWrittenIsARedBannerAndNoNewBoardIsTaken) {
  record = "/dev/full";  // opens, and every write fails: "No space left on device"
  start("", 2);
  ASSERT_TRUE(until([&] { return window->banner()->text().startsWith("the record cannot be written"); }));
  EXPECT_EQ(window->banner()->text(), "the record cannot be written (No space left on device): no new board is taken");
  // The banner's own colour is the one most of its pixels have (its text
  // may reach any one pixel, antialiased).
  const Rgb red = banner_colours().background;
  const auto banner_colour = [&] {
    const QImage image = window->banner()->grab().toImage();
    std::map<QRgb, int> count;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) ++count[image.pixel(x, y)];
    }
    const auto most = std::max_element(count.begin(), count.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == count.end() ? QColor() : QColor::fromRgb(most->first);
  };
  EXPECT_EQ(banner_colour(), QColor(red.r, red.g, red.b)) << banner_colour().name().toStdString();
  ASSERT_TRUE(until([&] { return window->message()->text() == "the station has stopped: it takes no more boards"; }));
  EXPECT_TRUE(run->station().done());
  EXPECT_TRUE(window->isVisible()) << "the window stays, with the reason";
  screenshot("7-record-broken");
  EXPECT_TRUE(window->close()) << "nothing runs: the close box closes at once";
}

TEST_F(StationWindowTest, ThirtyTwoTilesFitAWindowOf1366By768) {
  start("", 32);
  ASSERT_TRUE(until([&] { return tile("slot-32") && !painted(tile("slot-32")).isEmpty(); }));
  QTest::qWait(50);
  EXPECT_GE(window->columns(), 6u) << "a grid, wider than high";
  for (std::size_t i = 0; i < window->tile_count(); ++i) {
    StationTileWidget* t = window->tile_widget(i);
    const QRect on_window(t->mapTo(window.get(), QPoint(0, 0)), t->size());
    EXPECT_TRUE(window->rect().contains(on_window)) << i;
    EXPECT_GE(t->height(), 100) << "readable from a metre away";
  }
  screenshot("8-thirty-two");
}

}  // namespace
}  // namespace vantrel::ui
