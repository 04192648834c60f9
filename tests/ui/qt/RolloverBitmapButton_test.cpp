// The picture button: which picture it draws, and when it clicks.
#include "ui/qt/RolloverBitmapButton.h"

#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace vantrel::testing {
namespace {

using Look = ui::CRolloverBitmapButton::Look;

// Four pictures of one colour each, so a grab shows which one was drawn.
class ButtonTest : public WidgetTest {
 protected:
  void SetUp() override {
    const std::pair<Look, QColor> colours[] = {{Look::Normal, QColor(10, 120, 10)},
                                               {Look::Pressed, QColor(200, 20, 20)},
                                               {Look::Disabled, QColor(128, 128, 128)},
                                               {Look::Hover, QColor(20, 20, 220)}};
    for (const auto& [look, colour] : colours) {
      QImage picture(250, 60, QImage::Format_RGB32);
      picture.fill(colour);
      const QString path = dir_.filePath(QString::fromLatin1(ui::CRolloverBitmapButton::look_name(look)) + ".png");
      ASSERT_TRUE(picture.save(path));
      paths_[look] = path;
      colour_[look] = colour;
    }
    parent_.resize(400, 200);
    button_ = new ui::CRolloverBitmapButton(&parent_);
    button_->setGeometry(50, 50, 250, 60);
    ASSERT_TRUE(load_all());
    parent_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
    // Each test starts with the pointer off the button, wherever the one
    // before left it. A window shown under the pointer gives the button an
    // enter whose leave Qt's offscreen platform never sends, unless the
    // pointer has moved over the button first.
    QTest::mouseMove(button_, inside());
    QTest::mouseMove(&parent_, QPoint(5, 5));
  }

  bool load_all() {
    return button_->LoadBitmaps(paths_[Look::Normal], paths_[Look::Pressed], paths_[Look::Disabled],
                                paths_[Look::Hover]);
  }

  // The picture on screen, told by its colour. Read from the window's
  // backing store, not by grab(): grabbing paints the button anew, and a
  // paint uses up the hover look.
  Look drawn() {
    const QPoint at = button_->mapTo(&parent_, inside());
    const QColor c = parent_.screen()->grabWindow(parent_.winId(), at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    for (const auto& [look, colour] : colour_) {
      if (colour == c) return look;
    }
    ADD_FAILURE() << "unknown colour " << c.name().toStdString();
    return Look::Normal;
  }

  void expect_look(Look look, const char* when) {
    EXPECT_EQ(button_->look(), look) << when;
    EXPECT_EQ(drawn(), look) << when;
  }

  QPoint inside() const { return QPoint(125, 30); }
  QPoint outside() const { return QPoint(300, 30); }  // beyond the right edge

  QTemporaryDir dir_;
  std::map<Look, QString> paths_;
  std::map<Look, QColor> colour_;
  QWidget parent_;
  ui::CRolloverBitmapButton* button_ = nullptr;
};

TEST_F(ButtonTest, HoverPictureWhileTheMouseIsOverIt) {
  expect_look(Look::Normal, "at start");
  QTest::mouseMove(&parent_, QPoint(5, 5));
  QTest::mouseMove(button_, inside());
  expect_look(Look::Hover, "mouse over it");
  // The hover look outlasts any paint while the pointer stays, and further
  // movements over it.
  button_->repaint();
  QTest::mouseMove(button_, inside() + QPoint(20, 5));
  button_->repaint();
  expect_look(Look::Hover, "still over it after repaints");
  QTest::mouseMove(&parent_, QPoint(5, 5));
  expect_look(Look::Normal, "mouse gone");
}

TEST_F(ButtonTest, PressAndReleaseInsideClicksExactlyOnce) {
  QSignalSpy clicks(button_, &ui::CRolloverBitmapButton::clicked);
  QTest::mouseMove(button_, inside());
  QTest::mousePress(button_, Qt::LeftButton, {}, inside());
  expect_look(Look::Pressed, "held down");
  EXPECT_EQ(clicks.count(), 0) << "no click before the release";
  QTest::mouseRelease(button_, Qt::LeftButton, {}, inside());
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks.count(), 1);
  expect_look(Look::Hover, "released inside: the pointer is still over it");
  QTest::mouseMove(button_, inside() + QPoint(1, 1));
  expect_look(Look::Hover, "moved after the release");
  // A second press and release is a second click, not more.
  QTest::mouseClick(button_, Qt::LeftButton, {}, inside());
  EXPECT_EQ(clicks.count(), 2);
}

TEST_F(ButtonTest, ReleaseOutsideDoesNotClick) {
  QSignalSpy clicks(button_, &ui::CRolloverBitmapButton::clicked);
  QTest::mousePress(button_, Qt::LeftButton, {}, inside());
  QTest::mouseMove(&parent_, QPoint(5, 5));
  expect_look(Look::Pressed, "still held after leaving");
  QTest::mouseRelease(button_, Qt::LeftButton, {}, outside());
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks.count(), 0);
  expect_look(Look::Normal, "released outside");
}

TEST_F(ButtonTest, DisabledShowsTheDisabledPictureAndIgnoresTheMouse) {
  QSignalSpy clicks(button_, &ui::CRolloverBitmapButton::clicked);
  button_->setEnabled(false);
  expect_look(Look::Disabled, "disabled");
  QTest::mouseMove(button_, inside());
  QTest::mouseClick(button_, Qt::LeftButton, {}, inside());
  expect_look(Look::Disabled, "after a click");
  EXPECT_EQ(clicks.count(), 0);
  button_->setEnabled(true);
  expect_look(Look::Hover, "enabled again, the pointer still over it");
  QTest::mouseMove(&parent_, QPoint(5, 5));
  expect_look(Look::Normal, "enabled, the pointer gone");
}

TEST_F(ButtonTest, SpaceClicksWhenFocused) {
  QSignalSpy clicks(button_, &ui::CRolloverBitmapButton::clicked);
  button_->setFocus();
  QTest::keyClick(button_, Qt::Key_Space);
  EXPECT_EQ(clicks.count(), 1);
}

class MissingPictureTest : public ButtonTest, public ::testing::WithParamInterface<Look> {};

TEST_P(MissingPictureTest, OneMissingPictureFailsButTheOthersLoad) {
  std::map<Look, QString> paths = paths_;
  paths[GetParam()] = dir_.filePath("missing.png");
  // The pointer off both buttons: the hover look would come first.
  QTest::mouseMove(&parent_, QPoint(350, 150));
  auto* fresh = new ui::CRolloverBitmapButton(&parent_);
  fresh->setGeometry(0, 0, 250, 60);
  EXPECT_FALSE(fresh->LoadBitmaps(paths[Look::Normal], paths[Look::Pressed], paths[Look::Disabled],
                                  paths[Look::Hover]));
  button_ = fresh;
  fresh->show();
  fresh->repaint();
  // Every other picture is there to be drawn.
  if (GetParam() != Look::Normal) expect_look(Look::Normal, "normal");
  if (GetParam() != Look::Disabled) {
    fresh->setEnabled(false);
    expect_look(Look::Disabled, "disabled");
    fresh->setEnabled(true);
  }
  if (GetParam() != Look::Pressed) {
    QTest::mousePress(fresh, Qt::LeftButton, {}, inside());
    expect_look(Look::Pressed, "pressed");
    QTest::mouseRelease(fresh, Qt::LeftButton, {}, inside());
  }
}

INSTANTIATE_TEST_SUITE_P(Each, MissingPictureTest,
                         ::testing::Values(Look::Normal, Look::Pressed, Look::Disabled, Look::Hover),
                         [](const auto& p) { return std::string(ui::CRolloverBitmapButton::look_name(p.param)); });

}  // namespace
}  // namespace vantrel::testing
