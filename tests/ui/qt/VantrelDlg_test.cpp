// The main window, run modally with its dialogs and message boxes answered
// by the test: the Install command and its failures, cancelling, the
// mismatch, the paint rules, and screenshots of each look.
#include "ui/qt/VantrelDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "core/install_config.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/NoMatchDlg.h"
#include "ui/qt/RolloverBitmapButton.h"
#include "ui/qt/WarnningDlg.h"
#include "ui/qt/dialog_units.h"

namespace vantrel::testing {
namespace {

// Part number used wherever the controller is to match; `hex_text` takes it as the number the file
// is built for.
constexpr std::uint32_t kPart = 0x0001E240;  // 123456

const QString kQuestion = QStringLiteral("Do you want to cancel upload?");
const QString kMessage3 = QStringLiteral("Program Successfully uploaded to the controler.");
const QString kMessage5 =
    QStringLiteral("Error received from controller.  Verify the microcontroller is compatible.");

// `mkpath` also creates parents and succeeds when the folder exists, so each test may call this.
QString screenshot_dir() {
  // screenshots/ in the build folder whose tests are running.
  const QString dir = QStringLiteral(VANTREL_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  return dir;
}

// What a test does while the window runs. Unset parts behave as a
// technician who wants the upload: the picture button is clicked once, the
// preselected port is taken, every message box is answered OK.
struct Script {
  // `visit` counts the times the main window has come to the top, starting at 1; the default
  // action acts only on visit 1.
  std::function<void(ui::CVantrelDlg&, int visit)> on_window = {};  // the window is on top again
  std::function<void(ui::CWarnningDlg&)> on_connect = {};
  std::function<void(ui::CNoMatchDlg&)> on_mismatch = {};
  std::function<void(QMessageBox&)> on_box = {};
};

class MainWindowTest : public WidgetTest {
 protected:
  // A single port, `ttyFAKE0`, unless a test replaces the list.
  void SetUp() override { ports_.ports = {{"ttyFAKE0", true}}; }

  // Writes the settings into the install folder, then builds the window over the fakes and loads
  // the config from that folder. A test calls this before `run`.
  ui::CVantrelDlg& window(const std::string& hex_name = "fw.hex", const std::string& extra_settings = {}) {
    folder_.settings(hex_name, extra_settings);
    window_ = std::make_unique<ui::CVantrelDlg>(ports_, clock_, service_, stood_down_);
    window_->set_config(load_install_config(folder_.path()));
    return *window_;
  }

  // The driver calls the callback for each widget that comes to the top while `exec()` runs, and
  // each branch acts as the script says. It then copies the texts and icons of the message boxes
  // the driver saw, so tests can check them after the window ends.
  int run(Script script) {
    int visits = 0;
    ModalDriver driver([&](QWidget* w) {
      if (auto* main = qobject_cast<ui::CVantrelDlg*>(w)) {
        ++visits;
        if (script.on_window) {
          script.on_window(*main, visits);
        } else if (visits == 1) {
          // (125, 30) is the middle of the 250×60 picture button.
          QTest::mouseClick(main->install_button(), Qt::LeftButton, {}, QPoint(125, 30));
        }
      } else if (auto* connect = qobject_cast<ui::CWarnningDlg*>(w)) {
        if (script.on_connect) {
          script.on_connect(*connect);
        } else {
          QTest::mouseClick(connect->ok_button(), Qt::LeftButton);
        }
      } else if (auto* mismatch = qobject_cast<ui::CNoMatchDlg*>(w)) {
        if (script.on_mismatch) script.on_mismatch(*mismatch);
        // Accepted here unless the script already closed it, so an `on_mismatch` that only reads
        // never leaves the run hanging.
        if (mismatch->isVisible()) mismatch->accept();
      } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
        if (script.on_box) script.on_box(*box);
      }
    });
    const int result = window_->exec();
    messages_ = driver.messages;
    icons_ = driver.icons;
    EXPECT_FALSE(driver.timed_out) << "the window did not end";
    return result;
  }

  // The first look: the Install button is shown, the status line and progress bar are hidden, and
  // the window is not in its upload look.
  bool first_look() const {
    return window_->install_button()->isVisibleTo(window_.get()) && window_->status_line()->isHidden() &&
           window_->progress_bar()->isHidden() && !window_->upload_look();
  }

  // The part of the description lines' area that no control covers in
  // either look: right of the status line and the progress bar.
  QRect description_rect() const {
    // Starting two pixels right of both controls keeps them out of the grab whichever look is on.
    // The area runs to the window's right edge at 600 and covers rows 165 to 229.
    const int left = std::max(window_->progress_bar()->geometry().right(),
                              window_->status_line()->geometry().right()) + 2;
    return QRect(left, 165, 600 - left, 65);
  }
  QImage description_area() const {
    return window_->grab(description_rect()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  // The same rectangle cut from the bare background picture, so "nothing drawn" means the two
  // images are equal.
  QImage background_area() const {
    return QImage(QStringLiteral(":/vantrel/background.png"))
        .copy(description_rect())
        .convertToFormat(QImage::Format_RGB32);
  }

  InstallFolder folder_;
  FakePortProvider ports_;
  FakeClock clock_;
  FakeService service_;
  bool stood_down_ = false;
  std::unique_ptr<ui::CVantrelDlg> window_;
  std::vector<QString> messages_;
  std::vector<QMessageBox::Icon> icons_;
};

TEST_F(MainWindowTest, FirstLookHasTheTemplatesTextsAndSizes) {
  ui::CVantrelDlg& w = window();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Kessmark Installer"));
  EXPECT_EQ(w.size(), QSize(600, 345));
  EXPECT_EQ(w.version_field()->text(), QStringLiteral("4.10"));
  EXPECT_EQ(w.version_field()->geometry(), QRect(415, 48, 154, 23));
  EXPECT_EQ(w.date_field()->text(), QStringLiteral("2026-12-01"));
  // The date is read from the settings even though the field stays hidden.
  EXPECT_TRUE(w.date_field()->isHidden()) << "the date is loaded but never shown";
  EXPECT_EQ(w.install_button()->geometry(), QRect(12, 170, 250, 60));
  EXPECT_TRUE(first_look());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The description lines are drawn over the background in the first look.
  EXPECT_NE(description_area(), background_area());
  w.hide();
}

TEST_F(MainWindowTest, EmptyDescriptionLinesDrawNothing) {
  // A settings file with no description lines at all, so nothing should differ from the
  // background.
  folder_.write("Data/Vantrel.ini", "[Vantrel]\nHEXFileName=fw.hex\n");
  window_ = std::make_unique<ui::CVantrelDlg>(ports_, clock_, service_, stood_down_);
  window_->set_config(load_install_config(folder_.path()));
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  EXPECT_EQ(description_area(), background_area());
  window_->hide();
}

// A long line is cut off at the window's right edge, but the sample medium
// shows its description lines whole.
TEST_F(MainWindowTest, TheSampleMediumsDescriptionLinesFitTheWindow) {
  // Reads the settings shipped in the source tree, not a temporary folder.
  const InstallConfig sample = load_install_config(VANTREL_SOURCE_DIR);
  ASSERT_TRUE(sample.ini_found);
  const QFontMetrics metrics(ui::description_font());
  constexpr int kLinesLeft = 270;  // pixels, where both lines start
  for (const std::string& line : {sample.install_line1, sample.install_line2}) {
    EXPECT_FALSE(line.empty());
    // Each line must end within the 600-pixel window when it starts at x = 270.
    EXPECT_LE(kLinesLeft + metrics.horizontalAdvance(QString::fromStdString(line)), 600) << line;
  }
}

// A settings file saved in Windows-1252 shows as the same file in UTF-8
// does: the version field and the description lines.
TEST_F(MainWindowTest, SettingsInWindows1252ShowAsInUtf8) {
  const QRect kLinesRect(270, 165, 330, 65);  // where the description lines are drawn
  struct Shown {
    QString version;
    QImage description;
  };
  // Each call rebuilds the window from a freshly written file with CRLF line ends and returns the
  // version text and a grab of the lines' area.
  const auto show = [&](const std::string& version, const std::string& line1) {
    folder_.write("Data/Vantrel.ini", "[Vantrel]\r\nHEXFileName=fw.hex\r\nHexFileVersion=" + version +
                                          "\r\nInstallButtonDescriptionLine1=" + line1 + "\r\n");
    window_ = std::make_unique<ui::CVantrelDlg>(ports_, clock_, service_, stood_down_);
    window_->set_config(load_install_config(folder_.path()));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    Shown shown{window_->version_field()->text(),
                window_->grab(kLinesRect).toImage().convertToFormat(QImage::Format_RGB32)};
    window_->hide();
    return shown;
  };
  // The same characters twice: once as UTF-8 byte pairs, once as single Windows-1252 bytes.
  const Shown utf8 = show("4.10 \xC2\xB5" "C", "Programm f\xC3\xBCr K2000");
  const Shown ansi = show("4.10 \xB5" "C", "Programm f\xFCr K2000");
  EXPECT_EQ(utf8.version, QString::fromUtf8("4.10 \xC2\xB5" "C"));
  EXPECT_EQ(ansi.version, utf8.version);
  EXPECT_EQ(ansi.description, utf8.description);
  // Guards against both grabs being empty background, which would make the comparison above pass
  // trivially.
  EXPECT_NE(utf8.description, QImage(QStringLiteral(":/vantrel/background.png"))
                                  .copy(kLinesRect)
                                  .convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainWindowTest, HexFileThatCannotBeOpenedKeepsTheFirstLookAndClosesThePort) {
  // Format directives in the name must come out as they are.
  ui::CVantrelDlg& w = window("missing %s %n %d.hex");
  int connects = 0;
  bool first_look_after = false;
  bool port_closed = false;
  const int result = run({.on_window =
                              [&](ui::CVantrelDlg& main, int visit) {
                                // Visit 1 gives Install; after the first failure (`connects` is
                                // 1), Install is given again. On the third visit, after the second
                                // failure, the state is recorded and the window is closed with
                                // Escape.
                                if (visit == 1 || connects == 1) {
                                  QTest::mouseClick(main.install_button(), Qt::LeftButton, {}, QPoint(9, 9));
                                } else {
                                  first_look_after = first_look();
                                  port_closed = ports_.wire->closed;
                                  QTest::keyClick(&main, Qt::Key_Escape);
                                }
                              },
                          .on_connect =
                              [&](ui::CWarnningDlg& connect) {
                                ++connects;
                                QTest::mouseClick(connect.ok_button(), Qt::LeftButton);
                              }});
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(connects, 2) << "the command can be given again";
  // One "Failed to open" warning per attempt, each with the system's reason on the line after the
  // path.
  ASSERT_EQ(messages_.size(), 2u);
  const QString expected =
      QStringLiteral("Failed to open HEX File ") + QString::fromStdString(w.hex_path());
  EXPECT_TRUE(messages_[0].startsWith(expected + "\n")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains(QStringLiteral("No such file or directory")));
  EXPECT_EQ(icons_[0], QMessageBox::Warning);
  EXPECT_TRUE(first_look_after);
  EXPECT_TRUE(port_closed);
  // One port opening per attempt, and the port is closed again after the failure.
  EXPECT_EQ(ports_.opened.size(), 2u);
}

TEST_F(MainWindowTest, EnterGivesInstallAndCancellingConnectKeepsTheFirstLook) {
  window();
  int connects = 0;
  bool button_usable = false;
  const int result = run({.on_window =
                              [&](ui::CVantrelDlg& main, int visit) {
                                if (visit == 1) {
                                  main.install_button()->setFocus();
                                  QTest::keyClick(&main, Qt::Key_Return);
                                } else {
                                  button_usable = first_look() && main.install_button()->isEnabled();
                                  QTest::keyClick(&main, Qt::Key_Escape);
                                }
                              },
                          .on_connect =
                              [&](ui::CWarnningDlg& connect) {
                                ++connects;
                                // Escape cancels the Connect dialog, so no port is opened and no
                                // question is asked.
                                QTest::keyClick(&connect, Qt::Key_Escape);
                              }});
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(button_usable);
  EXPECT_TRUE(messages_.empty()) << "no question before an upload has started";
  EXPECT_TRUE(ports_.opened.empty());
}

TEST_F(MainWindowTest, CancelQuestionAnsweredNoGoesOnAndYesEnds) {
  folder_.write("data/fw.hex", hex_text(2, kPart));
  window();
  // With no answer and a clock that never advances, the upload waits at AwaitPartNumber for as
  // long as the test needs.
  ports_.wire->auto_answer = false;  // the controller never answers; the fake clock never runs out
  bool timer_after_no = false;
  UploadState state_after_no = UploadState::Idle;
  QImage repainted;
  bool enter_ignored = false;
  int boxes = 0;
  const int result = run({.on_window =
                              [&](ui::CVantrelDlg& main, int visit) {
                                if (visit == 1) {
                                  QTest::mouseClick(main.install_button(), Qt::LeftButton, {}, QPoint(9, 9));
                                  return;
                                }
                                if (visit != 2) return;  // right after the Connect dialog
                                // `when` holds the steps until the sequence reaches
                                // AwaitPartNumber, so they run during the upload.
                                ModalDriver::when(
                                    [&] { return main.sequence().state() == UploadState::AwaitPartNumber; },
                                    [&] {
                                      main.repaint();
                                      repainted = description_area();
                                      QTest::keyClick(&main, Qt::Key_Return);  // no second Install
                                      // Enter during the upload must not open a second port or
                                      // leave the upload look.
                                      enter_ignored = ports_.opened.size() == 1 && main.upload_look();
                                      QTest::keyClick(&main, Qt::Key_Escape);  // answered No
                                      timer_after_no = main.timer_running();
                                      state_after_no = main.sequence().state();
                                      main.close();  // the close box; answered Yes
                                    });
                              },
                          .on_box =
                              [&](QMessageBox& box) {
                                // The first question, from Escape, is answered No; the second,
                                // from the close box, is answered Yes.
                                ModalDriver::answer(&box, ++boxes == 1 ? QMessageBox::No : QMessageBox::Yes);
                              }});
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(messages_, (std::vector<QString>{kQuestion, kQuestion}));
  EXPECT_EQ(icons_, (std::vector<QMessageBox::Icon>{QMessageBox::Warning, QMessageBox::Warning}));
  EXPECT_TRUE(timer_after_no);
  EXPECT_EQ(state_after_no, UploadState::AwaitPartNumber);
  EXPECT_TRUE(ports_.wire->closed) << "a confirmed cancel closes the port";
  EXPECT_FALSE(window_->timer_running());
  EXPECT_TRUE(enter_ignored) << "Enter does nothing while the upload runs";
  // After Install, a repaint shows no description lines.
  EXPECT_EQ(repainted, background_area());
}

TEST_F(MainWindowTest, CancelAfterANakClosesWithoutAQuestion) {
  folder_.write("data/fw.hex", hex_text(2, kPart));
  window();
  // Only a frame the size of UploadRequest gets a NAK; returning false leaves other frames to the
  // fake's usual handling.
  ports_.wire->on_frame = [&](const std::vector<std::uint8_t>& frame) {
    if (frame.size() != UploadRequest.size()) return false;
    ports_.wire->input.push_back(NAK);
    return true;
  };
  std::string status_after;
  bool port_open_after = false;
  const int result = run({.on_window = [&](ui::CVantrelDlg& main, int visit) {
    if (visit == 1) {
      QTest::mouseClick(main.install_button(), Qt::LeftButton, {}, QPoint(9, 9));
    } else if (!main.status_line()->isHidden() && main.sequence().state() == UploadState::Idle) {
      // back from message 5
      status_after = main.status();
      // Read before leaving: after a NAK the port is still open.
      port_open_after = !ports_.wire->closed;
      QTest::keyClick(&main, Qt::Key_Escape);
    }
  }});
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(messages_, (std::vector<QString>{kMessage5}));
  EXPECT_EQ(status_after, "Load Failed.  Exit and try again.");
  EXPECT_TRUE(port_open_after) << "the port stays open after a NAK";
  // The port closes when the window is destroyed.
  window_.reset();
  EXPECT_TRUE(ports_.wire->closed);
}

TEST_F(MainWindowTest, AnotherControllerGetsTheMismatchDialogAndTheWindowEnds) {
  folder_.write("data/fw.hex", hex_text(2));
  // ForceSN=-1 becomes 4294967295 as an unsigned 32-bit number, which is the software text
  // expected below.
  window("fw.hex", "ForceSN=-1\n");
  ports_.wire->part_number = 0x0001E241;
  QString controller, software;
  const int result = run({.on_mismatch = [&](ui::CNoMatchDlg& dialog) {
    controller = dialog.controller_field()->text();
    software = dialog.software_field()->text();
    // Lets pending events run so the screenshot shows the dialog painted.
    QTest::qWait(0);
    dialog.grab().save(screenshot_dir() + "/mismatch_dialog.png");
  }});
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(controller, QStringLiteral("123457"));
  EXPECT_EQ(software, QStringLiteral("4294967295"));
  EXPECT_TRUE(messages_.empty()) << "no message 3 after a mismatch";
  EXPECT_TRUE(ports_.wire->closed);
}

TEST_F(MainWindowTest, ConnectAndMismatchDialogsAreCentredOverTheWindow) {
  folder_.write("data/fw.hex", hex_text(2));
  window("fw.hex", "ForceSN=1\n");
  ports_.wire->part_number = 2;
  window_->move(140, 90);
  QRect main_at, connect_at, mismatch_at;
  run({.on_connect =
           [&](ui::CWarnningDlg& connect) {
             main_at = window_->geometry();
             connect_at = connect.geometry();
             QTest::mouseClick(connect.ok_button(), Qt::LeftButton);
           },
       .on_mismatch = [&](ui::CNoMatchDlg& dialog) { mismatch_at = dialog.geometry(); }});
  ASSERT_FALSE(main_at.isEmpty());
  ASSERT_FALSE(connect_at.isEmpty());
  ASSERT_FALSE(mismatch_at.isEmpty());
  for (const QRect& at : {connect_at, mismatch_at}) {
    // A Manhattan distance of at most 1 allows the centres to differ by one pixel from rounding.
    EXPECT_LE((at.center() - main_at.center()).manhattanLength(), 1)
        << "dialog centre " << at.center().x() << "," << at.center().y() << ", window centre "
        << main_at.center().x() << "," << main_at.center().y();
  }
}

TEST_F(MainWindowTest, WholeUploadEndsWithMessage3) {
  folder_.write("data/fw.hex", hex_text(3, kPart));
  window();
  const int result = run({});
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(messages_, (std::vector<QString>{kMessage3}));
  EXPECT_TRUE(ports_.wire->closed);
  EXPECT_EQ(window_->progress_bar()->value(), 100);
  EXPECT_EQ(window_->status(), "Upload Complete...");
  // Part number request, upload request, three data blocks and the all-0xFF block.
  ASSERT_EQ(ports_.wire->writes.size(), 6u);
  // `writes[2]` is the first data block, the first write at block speed.
  EXPECT_EQ(ports_.wire->writes[2].baud, kBlockBaud);
}

// Writes the looks of the window and the Connect dialog to screenshots/ in
// the build folder (the mismatch dialog is taken by its own test above).
TEST_F(MainWindowTest, Screenshots) {
  folder_.write("data/fw.hex", hex_text(8, kPart));
  window();
  // The Connect dialog should preselect ttyUSB0, shown in capitals, not the first port in the
  // list.
  ports_.ports = {{"ttyS0", false}, {"ttyUSB0", true}, {"ttyS1", true}};
  // The controller stops answering at the fourth block, so the upload look stays.
  int blocks = 0;
  ports_.wire->on_frame = [&](const std::vector<std::uint8_t>& frame) {
    // Returning true for the fourth block-sized frame stops the controller's answers there, so the
    // upload look stays on screen.
    return frame.size() == kBlockFrameSize && ++blocks == 4;
  };
  const QString dir = screenshot_dir();
  bool saved_first = false, saved_connect = false, saved_upload = false;
  const int result = run({.on_window =
                              [&](ui::CVantrelDlg& main, int visit) {
                                if (visit == 1) {
                                  saved_first = main.grab().save(dir + "/first_look.png");
                                  QTest::mouseClick(main.install_button(), Qt::LeftButton, {}, QPoint(9, 9));
                                  return;
                                }
                                if (visit != 2) return;  // right after the Connect dialog
                                // Waits until the fourth block has gone and the status line reads
                                // "Uploading" before grabbing, then closes; the question is
                                // answered Yes.
                                ModalDriver::when([&] { return blocks == 4 && main.status_line()->text().startsWith("Uploading"); },
                                                  [&] {
                                                    saved_upload = main.grab().save(dir + "/upload_look.png");
                                                    main.close();
                                                  });
                              },
                          .on_connect =
                              [&](ui::CWarnningDlg& connect) {
                                saved_connect = connect.grab().save(dir + "/connect_dialog.png");
                                EXPECT_EQ(connect.port_list()->currentText(), QStringLiteral("TTYUSB0"));
                                QTest::mouseClick(connect.ok_button(), Qt::LeftButton);
                              },
                          .on_box = [&](QMessageBox& box) { ModalDriver::answer(&box, QMessageBox::Yes); }});
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_TRUE(saved_first);
  EXPECT_TRUE(saved_connect);
  EXPECT_TRUE(saved_upload);
  // Eight data blocks plus the final block make nine; 4 × 100 / 9 is 44 in integer division.
  EXPECT_EQ(window_->progress_bar()->value(), 4 * 100 / 9) << "four of nine blocks sent";
}

}  // namespace
}  // namespace vantrel::testing
