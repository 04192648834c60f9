/*
 * Builds the main window from its template and the pixel constants, then hands every command and
 * timer tick to behaviour_, which calls back through the MainWindowView methods here to change the
 * look, show boxes, move the progress bar, start and stop both timers and end the window. The
 * Install command reaches behaviour_ through a queued accept() from the picture button, through
 * Enter in keyPressEvent, and through install(); Escape and the close box arrive through QDialog
 * as reject(). set_config is meant to run before the window is shown.
 */
#include "ui/qt/VantrelDlg.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include "ui/qt/NoMatchDlg.h"
#include "ui/qt/RolloverBitmapButton.h"
#include "ui/qt/Vantrel.h"
#include "ui/qt/WarnningDlg.h"
#include "ui/qt/dialog_units.h"

// The pictures are compiled into the library, which has to register them
// itself (once).
static void register_artwork() {
  // The lambda runs on the first call only, because a function-local static is initialised once,
  // so a second window does not register the resource again.
  static const bool registered = [] {
    Q_INIT_RESOURCE(vantrel);
    return true;
  }();
  static_cast<void>(registered);
}

namespace vantrel::ui {
namespace {

// Placed on the background picture in its pixels, not at their template
// rectangles in dialog units.
const QRect kInstallButtonRect(12, 170, 250, 60);  // pixels
const QRect kVersionFieldRect(415, 48, 154, 23);   // pixels
const QRect kDateFieldRect(415, 91, 154, 23);      // pixels
const QPoint kLine1At(270, 170);                   // pixels, top-left of the first description line
const QPoint kLine2At(270, 200);                   // pixels, top-left of the second

// Makes a word-wrapped, top-left aligned label that parent owns, sized to where and hidden. The
// label is returned for a caller that keeps it.
QLabel* hidden_text(QWidget* parent, const QString& text, const QRect& where) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(where);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->hide();
  return label;
}

// A single-line static text with a thin black border on white.
QLabel* bordered_field(QWidget* parent, const QRect& where) {
  auto* label = new QLabel(parent);
  label->setGeometry(where);
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  label->setLineWidth(1);
  label->setIndent(3);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setAutoFillBackground(true);
  return label;
}

}  // namespace

CVantrelDlg::CVantrelDlg(PortProvider& ports, Clock& clock, ServiceControl& service, bool& stood_down,
                         QWidget* parent)
    : QDialog(parent), behaviour_(*this, ports, clock, service, stood_down) {
  namespace t = main_dialog;
  setWindowTitle(from_utf8(kMainDialog.caption));
  setFont(template_font(kMainDialog));
  apply_dialog_colours(*this);
  setAttribute(Qt::WA_OpaquePaintEvent);  // the background picture covers everything
  setFixedSize(kClientWidth, kClientHeight);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  // Registration must come before the loads below. If the picture still fails to load, background_
  // stays null and paintEvent fills white.
  register_artwork();
  background_.load(QStringLiteral(":/vantrel/background.png"));
  QIcon icon;
  icon.addFile(QStringLiteral(":/vantrel/icon_32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/vantrel/icon_16.png"), QSize(16, 16));
  setWindowIcon(icon);

  // Built after setFont above, since the dialog units are measured from this font.
  const DialogUnits du(font());

  install_button_ = new CRolloverBitmapButton(this);
  install_button_->setObjectName(QStringLiteral("install_button"));
  install_button_->setToolTip(from_utf8(t::kInstall.text));
  install_button_->setAccessibleName(from_utf8(t::kInstall.text));
  install_button_->LoadBitmaps(QStringLiteral(":/vantrel/button_normal.png"),
                               QStringLiteral(":/vantrel/button_pressed.png"),
                               QStringLiteral(":/vantrel/button_normal.png"),
                               QStringLiteral(":/vantrel/button_hover.png"));
  install_button_->setGeometry(kInstallButtonRect);
  // Like a command posted to the window: handled once the click has returned.
  connect(install_button_, &CRolloverBitmapButton::clicked, this, &CVantrelDlg::accept,
          Qt::QueuedConnection);

  cancel_button_ = new QPushButton(from_utf8(t::kCancel.text), this);
  cancel_button_->setGeometry(du.rect(t::kCancel.rect));
  cancel_button_->setAutoDefault(false);
  cancel_button_->hide();
  connect(cancel_button_, &QPushButton::clicked, this, &CVantrelDlg::reject);

  // Only the about text is kept, so that show_upload_look can hide it. The version and date labels
  // stay hidden and are never reached again.
  about_text_ = hidden_text(this, from_utf8(t::kAbout.text), du.rect(t::kAbout.rect));
  hidden_text(this, from_utf8(t::kVersionLabel.text), du.rect(t::kVersionLabel.rect));
  hidden_text(this, from_utf8(t::kDateLabel.text), du.rect(t::kDateLabel.rect));

  version_field_ = bordered_field(this, kVersionFieldRect);
  version_field_->setObjectName(QStringLiteral("version_field"));
  date_field_ = bordered_field(this, kDateFieldRect);
  date_field_->hide();

  progress_bar_ = new QProgressBar(this);
  progress_bar_->setGeometry(du.rect(t::kProgress.rect));
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  progress_bar_->hide();

  status_line_ = new QLabel(from_utf8(t::kStatus.text), this);
  status_line_->setObjectName(QStringLiteral("status_line"));
  status_line_->setGeometry(du.rect(t::kStatus.rect));
  status_line_->setFrameStyle(QFrame::Box | QFrame::Plain);
  status_line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_line_->setIndent(2);
  status_line_->hide();

  // Precise timers keep each tick close to its interval. Neither timer runs until the behaviour
  // calls start_timer or start_wake_poll.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(static_cast<int>(kTickPeriodMs));
  connect(&timer_, &QTimer::timeout, this, [this] { behaviour_.tick(); });
  wake_poll_.setTimerType(Qt::PreciseTimer);
  wake_poll_.setInterval(static_cast<int>(kWakePollMs));
  connect(&wake_poll_, &QTimer::timeout, this, [this] { behaviour_.wake_poll(); });
}

CVantrelDlg::~CVantrelDlg() {
  timer_.stop();
  wake_poll_.stop();
}

void CVantrelDlg::set_config(const InstallConfig& config) {
  behaviour_.set_config(config);
  // The behaviour derives version_text and date_text from the settings. update() repaints the
  // window because the description lines painted from the behaviour may have changed too.
  version_field_->setText(from_utf8(behaviour_.version_text));
  date_field_->setText(from_utf8(behaviour_.date_text));
  update();
}

void CVantrelDlg::showEvent(QShowEvent* event) {
  // Copied again as the window appears, so the fields show the behaviour's current texts whichever
  // way they were last set.
  version_field_->setText(from_utf8(behaviour_.version_text));
  date_field_->setText(from_utf8(behaviour_.date_text));
  QDialog::showEvent(event);
}

void CVantrelDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // With WA_OpaquePaintEvent nothing is erased first, so every pixel must be painted. The window
  // is filled white, or the picture's top-left part is drawn one to one, unscaled.
  if (background_.isNull()) {
    painter.fillRect(rect(), Qt::white);
  } else {
    painter.drawPixmap(0, 0, background_, 0, 0, kClientWidth, kClientHeight);
  }
  // The description lines belong to the first look only.
  if (!behaviour_.paints_description()) return;
  painter.setFont(description_font());
  painter.setPen(Qt::black);
  // Each line's box runs from its start to the right edge, one font height tall. The first line,
  // at x 270 in the 600-pixel window, gets 330 pixels, and longer text is cut off there.
  const int line_height = QFontMetrics(painter.font()).height();
  const auto draw_line = [&](QPoint at, const std::string& text) {
    if (text.empty()) return;
    painter.drawText(QRect(at, QSize(width() - at.x(), line_height)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, from_utf8(text));
  };
  draw_line(kLine1At, behaviour_.install_line1);
  draw_line(kLine2At, behaviour_.install_line2);
}

void CVantrelDlg::keyPressEvent(QKeyEvent* event) {
  // Return and Enter are accepted and go to the behaviour, so QDialog's default-button handling
  // never sees them. Every other key, Escape among them, reaches QDialog, which answers Escape
  // with reject().
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    behaviour_.enter();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CVantrelDlg::accept() { behaviour_.install(); }

void CVantrelDlg::reject() { behaviour_.cancel(); }

bool CVantrelDlg::run_connect_dialog(PortChoice& choice) {
  // The Connect dialog runs the choice's opening in its constructor and is modal over this window.
  // The result is true only when it ended accepted.
  CWarnningDlg connect_dialog(choice, this);
  return connect_dialog.exec() == QDialog::Accepted;
}

void CVantrelDlg::show_upload_look() {
  install_button_->hide();
  cancel_button_->setDefault(true);
  about_text_->hide();
  status_line_->show();
  progress_bar_->show();
  // repaint() paints at once rather than waiting for the event loop, so the new look is on screen
  // before the caller goes on.
  repaint();
}

void CVantrelDlg::show_box(std::string_view text) { warning_box(this, from_utf8(text)); }

void CVantrelDlg::set_status(std::string_view text) { status_line_->setText(from_utf8(text)); }

std::string CVantrelDlg::status() const { return status_line_->text().toStdString(); }


void CVantrelDlg::set_progress(int position) { progress_bar_->setValue(position); }

void CVantrelDlg::set_progress_range(int low, int high) { progress_bar_->setRange(low, high); }

bool CVantrelDlg::ask_yes_no(std::string_view question) {
  // The box has Yes and No only, so it has no close box and Escape does nothing. The result is
  // true only for Yes.
  return warning_box(this, from_utf8(question), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void CVantrelDlg::start_timer() { timer_.start(); }

void CVantrelDlg::stop_timer() { timer_.stop(); }

void CVantrelDlg::start_wake_poll() { wake_poll_.start(); }

void CVantrelDlg::stop_wake_poll() { wake_poll_.stop(); }

void CVantrelDlg::show_mismatch(std::uint32_t controller_type, std::uint32_t software_type) {
  CNoMatchDlg dialog(this);
  dialog.controller_type = controller_type;
  dialog.software_type = software_type;
  dialog.exec();
}

void CVantrelDlg::end_window(WindowResult result) {
  // Ok maps to Accepted and every other result to Rejected. done() bypasses the overridden accept
  // and reject, so the behaviour is not called again.
  done(result == WindowResult::Ok ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace vantrel::ui
