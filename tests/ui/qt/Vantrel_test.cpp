// The application from start to end: the whole flow against the simulated
// controller on a real pseudo-terminal, the resume of the outside service,
// and F1.
#include "ui/qt/Vantrel.h"

#include <QComboBox>
#include <QPushButton>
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

class AppTest : public WidgetTest {
 protected:
  InstallFolder folder_;
  FakeService service_;
};

TEST_F(AppTest, WholeUploadAgainstTheSimulatedController) {
  const std::string hex = hex_text(6, kPart);  // six blocks, 1.5 KiB
  folder_.settings("fw.hex");
  folder_.write("data/fw.hex", hex);
  FirmwareImage expected_image;
  std::uint32_t part = 0;
  ASSERT_TRUE(load_hex_text(hex, expected_image, kImageCapacity, part));
  ASSERT_EQ(part, kPart);

  sim::SimOptions options;
  options.part_number = kPart;
  sim::SimulatedController controller(options);
  std::string error;
  ASSERT_TRUE(controller.start(&error)) << error;
  QtPortProvider system_ports;
  ui::DemoPortProvider ports(system_ports, controller.port_name());
  SteadyClock clock;

  ui::CVantrelApp app(ports, clock, service_, folder_.path());
  QString listed;
  std::vector<std::string> calls_during_window;
  ModalDriver driver([&](QWidget* w) {
    if (auto* main = qobject_cast<ui::CVantrelDlg*>(w)) {
      if (!main->upload_look()) QTest::mouseClick(main->install_button(), Qt::LeftButton, {}, QPoint(125, 30));
    } else if (auto* connect = qobject_cast<ui::CWarnningDlg*>(w)) {
      listed = connect->port_list()->currentText();
      QTest::mouseClick(connect->ok_button(), Qt::LeftButton);
    } else if (qobject_cast<QMessageBox*>(w) != nullptr) {
      calls_during_window = service_.calls;  // answered OK by the driver
    }
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_FALSE(driver.timed_out);

  EXPECT_EQ(listed, QString::fromStdString(controller.port_name()).toUpper()) << "preselected";
  EXPECT_EQ(driver.messages, (std::vector<QString>{QStringLiteral("Program Successfully uploaded to the controler.")}));
  EXPECT_TRUE(controller.wait_finished(2000));
  const sim::SimReport report = controller.report();
  EXPECT_TRUE(report.completed);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.blocks, 7u);
  ASSERT_EQ(report.image.size(), 7u * kBlockSize);
  EXPECT_TRUE(std::equal(report.image.begin(), report.image.end(), expected_image.bytes.begin()));
  // The window closed the port: it can be opened (exclusively) again.
  EXPECT_TRUE(system_ports.probe_port(controller.port_name()));
  // Stand-down while the window ran, resume after it had ended.
  EXPECT_TRUE(app.hsapi_stood_down);
  EXPECT_EQ(calls_during_window, (std::vector<std::string>{"101", "107(0)", "109(0,0)"}));
  EXPECT_EQ(service_.calls, (std::vector<std::string>{"101", "107(0)", "109(0,0)", "109(1,0)"}));
}

TEST_F(AppTest, F1WithoutAHelpFileSaysSo) {
  ASSERT_FALSE(QFileInfo::exists(ui::help_file_path()));
  EXPECT_TRUE(ui::help_file_path().endsWith(QStringLiteral("/Vantrel_test.html")));
  folder_.settings("fw.hex");
  FakePortProvider ports;
  FakeClock clock;
  ui::CVantrelApp app(ports, clock, service_, folder_.path());
  int visits = 0;
  ModalDriver driver([&](QWidget* w) {
    if (auto* main = qobject_cast<ui::CVantrelDlg*>(w)) {
      if (++visits == 1) {
        QTest::keyClick(main, Qt::Key_F1);
      } else {
        QTest::keyClick(main, Qt::Key_Escape);
      }
    }
  });
  app.InitInstance();
  EXPECT_FALSE(driver.timed_out);
  EXPECT_EQ(driver.messages, (std::vector<QString>{QStringLiteral("Failed to launch help.")}));
  EXPECT_EQ(driver.captions, (std::vector<QString>{QStringLiteral("Vantrel_test")}));
  EXPECT_EQ(driver.icons, (std::vector<QMessageBox::Icon>{QMessageBox::Warning}));
}

}  // namespace
}  // namespace vantrel::testing
