// The Connect dialog: stand-down first, the sorted upper-case list, the
// preselected first openable port, OK and its failures.
#include "ui/qt/WarnningDlg.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace vantrel::testing {
namespace {

QStringList entries(const QComboBox& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.itemText(i);
  return texts;
}

class ConnectTest : public WidgetTest {
 protected:
  EventLog log_;
  FakePortProvider ports_{&log_};
  FakeService service_{&log_};
  bool stood_down_ = false;
};

struct ListCase {
  const char* name;
  std::vector<FakePortProvider::Entry> ports;  // in the system's order
  QStringList shown;                           // what the list shows
  QString selected;                            // "" for no selection
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class ConnectListTest : public ConnectTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ConnectListTest, ListsSortedUpperCaseAndPreselectsTheFirstOpenable) {
  const ListCase& c = GetParam();
  ports_.ports = c.ports;
  ui::CWarnningDlg dialog(ports_, service_, stood_down_);
  EXPECT_EQ(entries(*dialog.port_list()), c.shown);
  EXPECT_EQ(dialog.port_list()->currentText(), c.selected);
  EXPECT_EQ(dialog.port_list()->currentIndex() < 0, c.selected.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ConnectListTest,
    ::testing::Values(
        ListCase{"OnlyTheSecondOpens", {{"COM3", true}, {"COM1", false}}, {"COM1", "COM3"}, "COM3"},
        ListCase{"FirstOfSeveralInSystemOrder",
                 {{"COM4", false}, {"COM9", true}, {"COM2", true}},
                 {"COM2", "COM4", "COM9"},
                 "COM9"},
        ListCase{"LowerCaseNamesShownUpper",
                 {{"ttyUSB0", true}, {"ttyS0", true}},
                 {"TTYS0", "TTYUSB0"},
                 "TTYUSB0"},
        ListCase{"NoneOpens", {{"COM1", false}, {"COM2", false}}, {"COM1", "COM2"}, ""},
        ListCase{"NoPorts", {}, {}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConnectTest, StandsDownBeforeListingAndStopsProbingAtTheFirstThatOpens) {
  ports_.ports = {{"COM5", false}, {"COM6", true}, {"COM7", true}};
  ui::CWarnningDlg dialog(ports_, service_, stood_down_);
  EXPECT_EQ(log_, (EventLog{"101", "107(0)", "109(0,0)", "list", "probe COM5", "probe COM6"}));
  EXPECT_TRUE(stood_down_);
}

TEST_F(ConnectTest, ARefusedStandDownIsSilentAndAnEarlierOneStays) {
  ports_.ports = {{"COM1", true}};
  service_.status107 = 0;  // not running
  {
    ui::CWarnningDlg dialog(ports_, service_, stood_down_);
    EXPECT_FALSE(stood_down_);
  }
  service_.status107 = ui::kServiceRunning;
  { ui::CWarnningDlg dialog(ports_, service_, stood_down_); }
  EXPECT_TRUE(stood_down_);
  service_.result101 = 1;
  log_.clear();
  { ui::CWarnningDlg dialog(ports_, service_, stood_down_); }
  EXPECT_TRUE(stood_down_) << "once accepted, it stays accepted";
  EXPECT_EQ(log_, (EventLog{"101", "list", "probe COM1"})) << "a second run repeats the calls and probing";
}

TEST_F(ConnectTest, OkOpensTheSystemsNameOfTheSelectedEntry) {
  ports_.ports = {{"ttyACM0", true}, {"ttyUSB1", true}};
  ui::CWarnningDlg dialog(ports_, service_, stood_down_);
  ModalDriver driver([&](QWidget* w) {
    auto* d = static_cast<ui::CWarnningDlg*>(w);
    d->port_list()->setCurrentIndex(d->port_list()->findText(QStringLiteral("TTYUSB1")));
    QTest::mouseClick(d->ok_button(), Qt::LeftButton);
  });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"ttyUSB1"}));
  PortHandle port = dialog.take_port();
  EXPECT_NE(port, nullptr);
  EXPECT_FALSE(ports_.wire->closed);
  EXPECT_TRUE(driver.messages.empty());
}

TEST_F(ConnectTest, OkWithNothingSelectedDoesNothing) {
  ports_.ports = {{"COM1", false}};
  ui::CWarnningDlg dialog(ports_, service_, stood_down_);
  bool still_open = false;
  ModalDriver driver([&](QWidget* w) {
    auto* d = static_cast<ui::CWarnningDlg*>(w);
    QTest::mouseClick(d->ok_button(), Qt::LeftButton);
    QTest::keyClick(d, Qt::Key_Return);
    QCoreApplication::processEvents();
    still_open = d->isVisible();
    QTest::keyClick(d, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(still_open);
  EXPECT_TRUE(ports_.opened.empty());
  EXPECT_TRUE(driver.messages.empty());
  EXPECT_EQ(dialog.take_port(), nullptr);
}

TEST_F(ConnectTest, APortThatFailsGivesMessage4AndTheDialogStaysOpen) {
  ports_.ports = {{"COM1", true}, {"COM2", false, "Permission denied"}};
  ui::CWarnningDlg dialog(ports_, service_, stood_down_);
  int visits = 0;
  ModalDriver driver([&](QWidget* w) {
    auto* d = qobject_cast<ui::CWarnningDlg*>(w);
    if (d == nullptr) return;  // the message box: answered with OK
    if (++visits == 1) {
      d->port_list()->setCurrentIndex(d->port_list()->findText(QStringLiteral("COM2")));
      QTest::mouseClick(d->ok_button(), Qt::LeftButton);
    } else {
      // Back after the message, still open: the technician picks the other port.
      d->port_list()->setCurrentIndex(d->port_list()->findText(QStringLiteral("COM1")));
      QTest::mouseClick(d->ok_button(), Qt::LeftButton);
    }
  });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"COM2", "COM1"}));
  ASSERT_EQ(driver.messages.size(), 1u);
  const QString text = driver.messages.front();
  EXPECT_TRUE(text.startsWith(QStringLiteral(
      "Unable to open serial port, please make sure correct COM port is selected.")));
  EXPECT_TRUE(text.contains(QStringLiteral("Permission denied")));
#ifdef Q_OS_LINUX
  EXPECT_TRUE(text.contains(QStringLiteral("dialout")));
#endif
  EXPECT_EQ(driver.icons.front(), QMessageBox::Warning);
  // The program file's name, not the name the program was started under.
  EXPECT_EQ(driver.captions.front(), QStringLiteral("WarnningDlg_test"));
}

TEST(PortOpenFailedTextTest, AddsTheGroupHintOnlyForAMissingPermission) {
  const QString busy = ui::port_open_failed_text("Device or resource busy");
  EXPECT_TRUE(busy.contains(QStringLiteral("Device or resource busy")));
  EXPECT_FALSE(busy.contains(QStringLiteral("dialout")));
  EXPECT_EQ(ui::port_open_failed_text(""),
            QStringLiteral("Unable to open serial port, please make sure correct COM port is selected."));
}

TEST_F(ConnectTest, KeepsTheTemplateLook) {
  ui::CWarnningDlg dialog(ports_, service_, stood_down_);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connect"));
  EXPECT_TRUE(dialog.ok_button()->isDefault());
  EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));
}

}  // namespace
}  // namespace vantrel::testing
