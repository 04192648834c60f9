// The application from start to end: the whole flow against the simulated
// controller on a real pseudo-terminal, the resume of the outside service,
// F1, and the message boxes.
#include "ui/qt/Vantrel.h"

#include <QComboBox>
#include <QFile>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/qt/qt_clock.h"
#include "platform/qt/qt_serial_port.h"
#include "sim/simulated_controller.h"
#include "tests/ui/ui_test_support.h"
#include "ui/qt/RolloverBitmapButton.h"
#include "ui/qt/VantrelDlg.h"
#include "ui/qt/WarnningDlg.h"
#include "ui/demo.h"

namespace vantrel::testing {
namespace {

constexpr std::uint32_t kPart = 11535383;

// Fixture for the application tests: a fresh install folder, and a fake outside service whose
// `calls` list the requests it received, in the order they came.
class AppTest : public WidgetTest {
 protected:
  InstallFolder folder_;
  FakeService service_;
};

TEST_F(AppTest, WholeUploadAgainstTheSimulatedController) {
  const std::string hex = hex_text(6, kPart);  // six blocks, 1.5 KiB
  // The settings name the image file, and the image is written under data/ in the install folder,
  // where the upload in this test finds it.
  folder_.settings("fw.hex");
  folder_.write("data/fw.hex", hex);
  FirmwareImage expected_image;
  std::uint32_t part = 0;
  // The same hex text is loaded on its own here, so the bytes the controller receives can be
  // compared with an image built without the application.
  ASSERT_TRUE(load_hex_text(hex, expected_image, kImageCapacity, part));
  ASSERT_EQ(part, kPart);

  sim::SimOptions options;
  options.part_number = kPart;
  sim::SimulatedController controller(options);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  QtPortProvider system_ports;
  // Wraps the system's port provider together with the simulated controller's pseudo-terminal
  // name, so the Connect dialog can list and open that terminal like any other port.
  ui::DemoPortProvider ports(system_ports, controller.port_name());
  SteadyClock clock;

  ui::CVantrelApp app(ports, clock, service_, folder_.path());
  QString listed;
  std::vector<std::string> calls_during_window;
  // Called for each modal window as it opens. The main window gets an Install click. The Connect
  // dialog is accepted with whatever it preselected. At the message box the service's calls are
  // copied, so they show what had been asked while the window was still up.
  ModalDriver driver([&](QWidget* w) {
    if (auto* main = qobject_cast<ui::CVantrelDlg*>(w)) {
      // After the upload has begun, the window shows the upload look, and later visits leave it
      // alone instead of clicking Install again.
      if (!main->upload_look()) QTest::mouseClick(main->install_button(), Qt::LeftButton, {}, QPoint(125, 30));
    } else if (auto* connect = qobject_cast<ui::CWarnningDlg*>(w)) {
      listed = connect->port_list()->currentText();
      QTest::mouseClick(connect->ok_button(), Qt::LeftButton);
    } else if (qobject_cast<QMessageBox*>(w) != nullptr) {
      calls_during_window = service_.calls;  // answered OK by the driver
    }
  });
  // The whole flow runs inside this call, and it returns false once the flow has ended.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_FALSE(driver.timed_out);

  // The list shows port names in upper case, so the pseudo-terminal's name is upper-cased before
  // it is compared with the preselected entry.
  EXPECT_EQ(listed, QString::fromStdString(controller.port_name()).toUpper()) << "preselected";
  EXPECT_EQ(driver.messages, (std::vector<QString>{QStringLiteral("Program Successfully uploaded to the controler.")}));
  EXPECT_TRUE(controller.wait_finished(2000));
  const sim::SimReport report = controller.report();
  EXPECT_TRUE(report.completed);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  // Six blocks of hex data arrive as seven blocks. The image is compared byte for byte with the
  // first 7 * kBlockSize bytes of the image loaded above.
  EXPECT_EQ(report.blocks, 7u);
  ASSERT_EQ(report.image.size(), 7u * kBlockSize);
  EXPECT_TRUE(std::equal(report.image.begin(), report.image.end(), expected_image.bytes.begin()));
  // The window closed the port: it can be opened (exclusively) again.
  EXPECT_TRUE(system_ports.probe_port(controller.port_name()));
  // Stand-down while the window ran, resume after it had ended.
  EXPECT_TRUE(app.hsapi_stood_down);
  // While the window ran, the service had been asked for 101, 107(0) and 109(0,0), which is the
  // stand-down.
  EXPECT_EQ(calls_during_window, (std::vector<std::string>{"101", "107(0)", "109(0,0)"}));
  // The only call added after the window ended is 109(1,0), so the resume comes after the message
  // box is answered, never before it.
  EXPECT_EQ(service_.calls, (std::vector<std::string>{"101", "107(0)", "109(0,0)", "109(1,0)"}));
}

// The help page is the executable's directory plus the program file's name with .html, so for this
// test binary it is Vantrel_test.html.
TEST(HelpPathTest, BesideTheProgramAndNamedAfterIt) {
  qt_app();
  EXPECT_EQ(ui::help_file_path(), QCoreApplication::applicationDirPath() + QStringLiteral("/Vantrel_test.html"));
}

struct HelpCase {
  const char* name;
  bool page_there;
  const char* launcher;  // the stand-in launcher's shell script; nullptr: no launcher installed
  bool fails;            // "Failed to launch help." expected
};

// Lets gtest print a case by its name in failure output instead of dumping its bytes.
void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.name; }

class HelpTest : public AppTest, public ::testing::WithParamInterface<HelpCase> {};

// F1 in the running window, with a stand-in for the desktop's launcher that
// notes the page it was given.
TEST_P(HelpTest, F1SaysSoWheneverThePageCannotBeOpened) {
  const HelpCase& c = GetParam();
  QTemporaryDir tools;
  const QString page = tools.filePath(QStringLiteral("Vantrel.html"));
  const QString handed = tools.filePath(QStringLiteral("handed"));
  const QString launcher = tools.filePath(QStringLiteral("launcher"));
  if (c.page_there) {
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html></html>");
  }
  if (c.launcher != nullptr) {
    QFile script(launcher);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script first writes its first argument to `handed`, then runs the case's command. So
    // "exit 0" reports success, "exit 3" a plain failure, and "kill -9 $$" kills the script's own
    // shell by a signal.
    script.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\n%2\n").arg(handed, c.launcher).toUtf8());
    script.close();
    // Without the owner's execute bit the script could not be started as a program.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  folder_.settings("fw.hex");
  FakePortProvider ports;
  FakeClock clock;
  ui::CVantrelApp app(ports, clock, service_, folder_.path());
  // Points the help launcher at the temporary page and script instead of its own choices.
  app.help().set_page(page);
  app.help().set_program(launcher);
  std::vector<bool> results;
  // `finished` reports whether the page opened. The test expects exactly one report per F1.
  QObject::connect(&app.help(), &ui::HelpLauncher::finished, [&](bool opened) { results.push_back(opened); });
  int visits = 0;
  ModalDriver driver([&](QWidget* w) {
    auto* main = qobject_cast<ui::CVantrelDlg*>(w);
    // Only the first visit to the main window presses F1. A warning box that opens over it returns
    // control to the driver, and a second visit must not press F1 again.
    if (main == nullptr || ++visits != 1) return;
    QTest::keyClick(main, Qt::Key_F1);
    // Escape is sent only once the launcher has reported. This keeps the launcher's outcome, and
    // any warning box, inside the window's lifetime.
    ModalDriver::when([&] { return !results.empty(); }, [main] { QTest::keyClick(main, Qt::Key_Escape); });
  });
  app.InitInstance();
  EXPECT_FALSE(driver.timed_out);
  EXPECT_EQ(results, std::vector<bool>{!c.fails});
  if (c.fails) {
    EXPECT_EQ(driver.messages, (std::vector<QString>{QStringLiteral("Failed to launch help.")}));
    // The caption is the program file's name.
    EXPECT_EQ(driver.captions, (std::vector<QString>{QStringLiteral("Vantrel_test")}));
    EXPECT_EQ(driver.icons, (std::vector<QMessageBox::Icon>{QMessageBox::Warning}));
  } else {
    EXPECT_TRUE(driver.messages.empty());
  }
  // The launcher is asked only when there is a page to open, and gets its path.
  QFile note(handed);
  // The note exists only when a page was there and a launcher was installed. The launcher is never
  // started without a page.
  if (c.page_there && c.launcher != nullptr) {
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(note.readAll()).trimmed(), page);
  } else {
    EXPECT_FALSE(note.exists());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, HelpTest,
    ::testing::Values(HelpCase{"Opens", true, "exit 0", false},
                      HelpCase{"LauncherFindsNoViewer", true, "exit 3", true},
                      HelpCase{"LauncherKilled", true, "kill -9 $$", true},
                      HelpCase{"NoLauncherInstalled", true, nullptr, true},
                      HelpCase{"NoPage", false, "exit 0", true}),
    [](const auto& p) { return std::string(p.param.name); });

// Some desktops' styles put icons on dialog buttons (a green arrow on OK,
// coloured balls on Yes and No); this one does, for the test's sake.
class IconButtonsStyle final : public QProxyStyle {
 public:
  // Proxies Fusion, so every hint except the one below comes from a known style.
  IconButtonsStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    // Forces icons onto dialog buttons whatever the platform style would do.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};

// Swaps in the icon-adding style for each test and restores the earlier style by name afterwards.
// QApplication::setStyle takes ownership of each style it is given.
class MessageBoxTest : public WidgetTest {
 protected:
  void SetUp() override {
    previous_style_ = QApplication::style()->name();
    QApplication::setStyle(new IconButtonsStyle);
  }
  void TearDown() override { QApplication::setStyle(QStyleFactory::create(previous_style_)); }

  QString previous_style_;
};

struct BoxCase {
  const char* name;
  QMessageBox::StandardButtons buttons;
  // The driver presses Escape first, then closes the box. Both fail for Yes/No, so the driver has
  // to answer No explicitly.
  bool escape_answers;  // whether Escape and the close box dismiss it
  QMessageBox::StandardButton answer;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class MessageBoxCaseTest : public MessageBoxTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxCaseTest, PlainButtonsAndEscapeOnlyWhereThereIsOkOrCancel) {
  const BoxCase& c = GetParam();
  {
    // This box is built without warning_box, so it proves the style really adds icons. That makes
    // the count of zero icons below a real test.
    QMessageBox control(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"), c.buttons);
    ASSERT_FALSE(control.buttons().front()->icon().isNull()) << "the style puts icons on buttons";
  }
  int buttons = 0;
  int with_icons = 0;
  bool open_after_escape = false;
  bool open_after_close = false;
  bool close_box_shown = true;
  ModalDriver driver([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    for (const QAbstractButton* button : box->buttons()) {
      ++buttons;
      if (!button->icon().isNull()) ++with_icons;
    }
    close_box_shown = box->windowFlags().testFlag(Qt::WindowCloseButtonHint);
    // QPointer becomes null if the box is deleted on dismissal, so it is safe to check after
    // Escape.
    QPointer<QMessageBox> alive(box);
    // Key events go to the focused widget, so Escape is sent there when one has focus.
    QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
    QTest::keyClick(focus, Qt::Key_Escape);
    open_after_escape = alive && alive->isVisible();
    if (!alive || !alive->isVisible()) return;
    box->close();
    open_after_close = alive && alive->isVisible();
    // A Yes/No box survives both attempts, and it is answered No so that warning_box can return.
    if (alive && alive->isVisible()) ModalDriver::answer(box, QMessageBox::No);
  });
  const QMessageBox::StandardButton answer = ui::warning_box(nullptr, QStringLiteral("Question?"), c.buttons);
  EXPECT_FALSE(driver.timed_out);
  // Yes/No has two buttons and Ok has one.
  EXPECT_EQ(buttons, c.buttons.testFlag(QMessageBox::Yes) ? 2 : 1);
  EXPECT_EQ(with_icons, 0);
  EXPECT_EQ(open_after_escape, !c.escape_answers);
  EXPECT_EQ(open_after_close, !c.escape_answers);
  // The close box is shown only where Escape also dismisses the box.
  EXPECT_EQ(close_box_shown, c.escape_answers);
  EXPECT_EQ(answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxCaseTest,
    ::testing::Values(BoxCase{"Ok", QMessageBox::Ok, true, QMessageBox::Ok},
                      BoxCase{"YesNo", QMessageBox::Yes | QMessageBox::No, false, QMessageBox::No}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::testing
