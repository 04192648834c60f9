// Dialog units to pixels, and the template fonts with their stand-ins.
#include "ui/qt/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QDialog>
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace vantrel::testing {
namespace {

struct FontCase {
  const char* name;
  // Factory for the template font under test.
  QFont (*make)();
  const char* windows_family;
  const char* stand_in;
  // For example, 16 pixels is 12 points × 96 / 72.
  int pixels;  // points at 96 pixels per inch, rounded
};

void PrintTo(const FontCase& c, std::ostream* out) { *out << c.name; }

class TemplateFontTest : public ::testing::TestWithParam<FontCase> {
 protected:
  void SetUp() override { qt_app(); }
};

TEST_P(TemplateFontTest, UsesTheFamilyOrItsStandInAtNinetySixDpi) {
  const FontCase& c = GetParam();
  const QFont font = c.make();
  const QString expected = QFontDatabase::hasFamily(QString::fromLatin1(c.windows_family))
                               ? QString::fromLatin1(c.windows_family)
                               : QString::fromLatin1(c.stand_in);
  EXPECT_EQ(font.family(), expected);
  EXPECT_EQ(font.pixelSize(), c.pixels);
  // The stand-ins are installed by the set-up, so the font is really used.
  EXPECT_EQ(QFontInfo(font).family(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, TemplateFontTest,
    ::testing::Values(FontCase{"MainWindow", ui::main_window_font, "Times New Roman", "Liberation Serif", 16},
                      FontCase{"SmallDialogs", ui::small_dialog_font, "MS Sans Serif", "Liberation Sans", 11},
                      FontCase{"Description", ui::description_font, "Arial", "Liberation Sans", 19}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DialogUnitsTest, BaseUnitsComeFromTheLettersAndTheFontHeight) {
  qt_app();
  for (const QFont& font : {ui::main_window_font(), ui::small_dialog_font()}) {
    const QFontMetrics metrics(font);
    const double average =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    const ui::DialogUnits du(font);
    // The half-pixel tolerance allows base_x to be the average of the 52 letters rounded to a
    // whole pixel. The exact equalities below need that whole value.
    EXPECT_NEAR(du.base_x(), average, 0.5 + 1e-9) << font.family().toStdString();
    EXPECT_EQ(du.base_y(), metrics.height());
    // Four horizontal units are one average character; eight vertical units one line.
    EXPECT_EQ(du.x(4), du.base_x());
    EXPECT_EQ(du.y(8), du.base_y());
    // 400 horizontal units are 100 average characters, exactly.
    EXPECT_EQ(du.x(400), 100 * du.base_x());
  }
}

TEST(DialogUnitsTest, ConversionRoundsToTheNearestPixel) {
  qt_app();
  const ui::DialogUnits du(ui::main_window_font());
  for (int units = 0; units < 400; ++units) {
    // The exact value is units × base / 4 across and units × base / 8 down. For example, 26 units
    // with base_x 7 is 45.5, which may round to 45 or 46.
    const double exact_x = units * du.base_x() / 4.0;
    const double exact_y = units * du.base_y() / 8.0;
    ASSERT_LE(std::abs(du.x(units) - exact_x), 0.5) << units;
    ASSERT_LE(std::abs(du.y(units) - exact_y), 0.5) << units;
  }
  const QRect r = du.rect(26, 83, 200, 15);
  // A rectangle converts each of its four values on its own, rather than converting corner points.
  EXPECT_EQ(r, QRect(du.x(26), du.y(83), du.x(200), du.y(15)));
  EXPECT_EQ(du.size(186, 86), QSize(du.x(186), du.y(86)));
}

TEST(DialogColoursTest, DialogsAreWhiteWithBlackText) {
  qt_app();
  QDialog dialog;
  auto* field = new QLineEdit(&dialog);
  // Applied after the field exists, so the field takes on the dialog's colours as well.
  ui::apply_dialog_colours(dialog);
  EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(dialog.palette().color(QPalette::WindowText), QColor(Qt::black));
  EXPECT_EQ(field->palette().color(QPalette::Window), QColor(Qt::white));
  dialog.resize(40, 30);
  const QImage shot = dialog.grab(QRect(0, 0, 40, 10)).toImage();
  // A grabbed pixel proves the background is really painted white, not only set in the palette.
  EXPECT_EQ(shot.pixelColor(35, 5), QColor(Qt::white));
}

}  // namespace
}  // namespace vantrel::testing
