// The Connect dialog on Qt, through the real widgets: what the shared
// behaviour decides (tests/ui/installer_test.cpp) reaches the list, OK and
// Escape reach the behaviour, message 4 comes as a warning box.
#include "ui/qt/WarnningDlg.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace vantrel::testing {
namespace {

// Collects the combo box's item texts in list order.
QStringList entries(const QComboBox& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.itemText(i);
  return texts;
}

class ConnectTest : public WidgetTest {
 protected:
  // Declared first because `ports_` and `service_` take its address. The shared log records the
  // order of port and service events together.
  EventLog log_;
  FakePortProvider ports_{&log_};
  FakeService service_{&log_};
  bool stood_down_ = false;
  // Built after the members it refers to. It sets `stood_down_` when it stands the service down.
  ui::PortChoice choice_{ports_, service_, stood_down_};
};

TEST_F(ConnectTest, ShowsTheSortedListWithTheFirstOpenablePortSelectedBeforeItIsShown) {
  ports_.ports = {{"ttyUSB0", false}, {"ttyS1", true}, {"ttyACM0", true}};
  ui::CWarnningDlg dialog(choice_);
  // Entries are upper-cased and sorted. The preselection, though, follows the provider's order:
  // ttyUSB0 fails its probe and ttyS1 opens, so probing stops there. ttyACM0 is never probed, even
  // though it sorts first.
  EXPECT_EQ(entries(*dialog.port_list()), (QStringList{"TTYACM0", "TTYS1", "TTYUSB0"}));
  EXPECT_EQ(dialog.port_list()->currentText(), QStringLiteral("TTYS1"));
  // The stand-down requests 101, 107(0) and 109(0,0) come before the port listing.
  EXPECT_EQ(log_, (EventLog{"101", "107(0)", "109(0,0)", "list", "probe ttyUSB0", "probe ttyS1"}));
  EXPECT_TRUE(stood_down_);
}

TEST_F(ConnectTest, OkOpensTheSystemsNameOfTheSelectedEntry) {
  ports_.ports = {{"ttyACM0", true}, {"ttyUSB1", true}};
  ui::CWarnningDlg dialog(choice_);
  ModalDriver driver([&](QWidget* w) {
    auto* d = static_cast<ui::CWarnningDlg*>(w);
    d->port_list()->setCurrentIndex(d->port_list()->findText(QStringLiteral("TTYUSB1")));
    QTest::mouseClick(d->ok_button(), Qt::LeftButton);
  });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  // The system's lower-case name is opened, not the upper-case text shown in the list.
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"ttyUSB1"}));
  PortHandle port = choice_.take_port();
  EXPECT_NE(port, nullptr);
  // take_port hands over a port that is still open, so the dialog does not close it.
  EXPECT_FALSE(ports_.wire->closed);
  EXPECT_TRUE(driver.messages.empty());
}

TEST_F(ConnectTest, OkWithNothingSelectedDoesNothing) {
  // The only port fails its probe, so nothing is preselected.
  ports_.ports = {{"COM1", false}};
  ui::CWarnningDlg dialog(choice_);
  bool still_open = false;
  ModalDriver driver([&](QWidget* w) {
    auto* d = static_cast<ui::CWarnningDlg*>(w);
    QTest::mouseClick(d->ok_button(), Qt::LeftButton);
    QTest::keyClick(d, Qt::Key_Return);
    // Lets any queued close take effect before the dialog's visibility is checked.
    QCoreApplication::processEvents();
    still_open = d->isVisible();
    QTest::keyClick(d, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(still_open);
  EXPECT_TRUE(ports_.opened.empty());
  EXPECT_TRUE(driver.messages.empty());
  EXPECT_EQ(choice_.take_port(), nullptr);
}

TEST_F(ConnectTest, APortThatFailsGivesMessage4AndTheDialogStaysOpen) {
  // The remedy is the port diagnosis's: the group read from the device node.
  DeviceNode node;
  node.kind = DeviceNode::Kind::CharDevice;
  node.group = "dialout";
  node.group_read_write = true;
  ports_.ports = {{"COM1", true}, {"COM2", false, "Permission denied"}};
  // The diagnosis for COM2 is the permission text built from a character device whose group
  // dialout has read/write access.
  ports_.diagnosis["COM2"] = {LinuxPortDiagnosis::permission_text(node)};
  ui::CWarnningDlg dialog(choice_);
  int visits = 0;
  ModalDriver driver([&](QWidget* w) {
    auto* d = qobject_cast<ui::CWarnningDlg*>(w);
    // A visit with no Connect dialog is the message box, which the driver answers with OK on its
    // own.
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
  // COM2 is tried first and fails, then COM1 opens. Both attempts are made in this order through
  // the same dialog.
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"COM2", "COM1"}));
  ASSERT_EQ(driver.messages.size(), 1u);
  const QString text = driver.messages.front();
  EXPECT_TRUE(text.startsWith(QStringLiteral(
      "Unable to open serial port, please make sure correct COM port is selected.")));
  EXPECT_TRUE(text.contains(QStringLiteral("Permission denied")));
#ifdef Q_OS_LINUX
  // The group name appears only where the Linux diagnosis is used.
  EXPECT_TRUE(text.contains(QStringLiteral("dialout")));
#endif
  EXPECT_EQ(driver.icons.front(), QMessageBox::Warning);
  // The program file's name, not the name the program was started under.
  EXPECT_EQ(driver.captions.front(), QStringLiteral("WarnningDlg_test"));
}

TEST_F(ConnectTest, KeepsTheTemplateLook) {
  ui::CWarnningDlg dialog(choice_);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connect"));
  EXPECT_TRUE(dialog.ok_button()->isDefault());
  // Checks the template look: a white window background.
  EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));
}

}  // namespace
}  // namespace vantrel::testing
