// The mismatch dialog shows both part numbers as unsigned decimals and
// reads them back on OK.
#include "ui/qt/NoMatchDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"
#include "ui/qt/dialog_units.h"

namespace vantrel::testing {
namespace {

// Each case pairs the two numbers put into the dialog with the decimal text it must show for them;
// `name` also names the instantiated test.
struct NumbersCase {
  const char* name;
  std::uint32_t controller;
  std::uint32_t software;
  const char* controller_text;
  const char* software_text;
};

// gtest prints a failing parameter through this, so a failure names its case instead of dumping
// the struct's bytes.
void PrintTo(const NumbersCase& c, std::ostream* out) { *out << c.name; }

class NoMatchNumbersTest : public WidgetTest, public ::testing::WithParamInterface<NumbersCase> {};

// `exec()` blocks, so everything done while the dialog is open happens in the driver's callback;
// its results are kept in locals and checked after `exec()` returns.
TEST_P(NoMatchNumbersTest, ShowsTheNumbersUnsignedWhenRun) {
  const NumbersCase& c = GetParam();
  ui::CNoMatchDlg dialog;
  dialog.controller_type = c.controller;
  dialog.software_type = c.software;
  QString shown_controller;
  QString shown_software;
  bool read_only = false;
  ModalDriver driver([&](QWidget* w) {
    auto* d = qobject_cast<ui::CNoMatchDlg*>(w);
    // An ASSERT in a lambda returns only from the lambda, so a wrong widget leaves the captured
    // texts empty and the checks below fail.
    ASSERT_NE(d, nullptr);
    shown_controller = d->controller_field()->text();
    shown_software = d->software_field()->text();
    read_only = d->controller_field()->isReadOnly() && d->software_field()->isReadOnly();
    // Enter must accept the dialog, which is why `exec()` has to return Accepted.
    QTest::keyClick(d, Qt::Key_Return);  // Enter gives OK
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_FALSE(driver.timed_out);
  EXPECT_EQ(shown_controller.toStdString(), c.controller_text);
  EXPECT_EQ(shown_software.toStdString(), c.software_text);
  // Both fields read-only is why OK can only hand back the numbers it was given.
  EXPECT_TRUE(read_only);
  // Read back on OK: the same numbers.
  EXPECT_EQ(dialog.controller_type, c.controller);
  EXPECT_EQ(dialog.software_type, c.software);
}

// Cases by hand: 0x0001E241 is 123457, one above 123456. 0xFFFFFFFF must show as 4294967295, not
// -1. 0x80000000 shows 2147483648, so the top bit is not taken as a sign. 0x7001E240 shows its
// full 32-bit value, 1879171648.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NoMatchNumbersTest,
    ::testing::Values(NumbersCase{"OneApart", 0x0001E241, 123456, "123457", "123456"},
                      NumbersCase{"AllOnes", 0xFFFFFFFFu, 0, "4294967295", "0"},
                      NumbersCase{"TopBit", 0x80000000u, 0x7FFFFFFFu, "2147483648", "2147483647"},
                      NumbersCase{"SpoiledReply", 0x7001E240u, 123456, "1879171648", "123456"}),
    [](const auto& p) { return std::string(p.param.name); });

// A plain TEST rather than the WidgetTest fixture, so `qt_app()` comes first.
TEST(NoMatchDialogTest, EscapeEndsWithCancelWithoutReadingBack) {
  qt_app();
  ui::CNoMatchDlg dialog;
  dialog.controller_type = 5;
  dialog.software_type = 6;
  ModalDriver driver([&](QWidget* w) {
    auto* d = static_cast<ui::CNoMatchDlg*>(w);
    // If Escape read the fields back, `controller_type` would become 99 and the last check would
    // fail.
    d->controller_field()->setText(QStringLiteral("99"));  // would be read back by OK
    QTest::keyClick(d, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(dialog.controller_type, 5u);
}

// Texts are compared character for character with the template, wording included.
TEST(NoMatchDialogTest, KeepsTheTemplateTexts) {
  qt_app();
  ui::CNoMatchDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Invalid Controller Type"));
  QStringList texts;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral(
      "The software upload contained on this CD does is not compatible with this machine type.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Controller Type=")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Software Type=")));
  // As default button, OK is what Enter triggers in the tests above.
  EXPECT_TRUE(dialog.ok_button()->isDefault());
  // The controller's number is the upper field, the expected one below it.
  EXPECT_LT(dialog.controller_field()->y(), dialog.software_field()->y());
}

// The template gives the labels 52 units and two more before their
// fields; in the stand-in font "Controller Type=" is wider than that.
TEST(NoMatchDialogTest, LabelsShowInFullWithRoomBeforeTheirFields) {
  qt_app();
  ui::CNoMatchDlg dialog;
  const ui::DialogUnits du(dialog.font());
  // Each label is found by its text, then checked against the field on its row.
  const std::pair<QString, const QLineEdit*> rows[] = {{QStringLiteral("Controller Type="), dialog.controller_field()},
                                                       {QStringLiteral("Software Type="), dialog.software_field()}};
  for (const auto& [text, field] : rows) {
    const QLabel* label = nullptr;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) {
      if (l->text() == text) label = l;
    }
    ASSERT_NE(label, nullptr) << text.toStdString();
    // The width the text needs in the label's own font; a narrower contents rect would clip it.
    const int text_width = label->fontMetrics().horizontalAdvance(text);
    EXPECT_GE(label->contentsRect().width(), text_width) << text.toStdString() << " shows in full";
    // `du.x` converts dialog units into pixels for the dialog's font, so the margin and the gap
    // below follow the font.
    EXPECT_GE(label->x(), du.x(7)) << text.toStdString() << " keeps a margin from the dialog's edge";
    EXPECT_LE(label->x() + text_width + du.x(2), field->x()) << text.toStdString() << " ends before its field";
    EXPECT_LE(label->geometry().right(), field->x()) << text.toStdString() << " does not overlap its field";
  }
}

}  // namespace
}  // namespace vantrel::testing
