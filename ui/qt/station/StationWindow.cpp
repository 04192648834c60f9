/*
 * Shows a station as a Qt window: three header labels, a grid of StationTileWidgets, and a footer
 * with a details pane and three lines. A StationPresenter fills them through show_tile,
 * show_header and show_footer. Keys and typed text flow the other way, from a tile or the window
 * through key() to the presenter, which may return a tile to focus. Tiles are created one at a
 * time as show_tile reaches a new index, and relayout rebuilds the grid when the tile count or
 * column count changes. The window refuses to close until close_window or the presenter's stop
 * request allows it.
 */
#include "ui/qt/station/StationWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QSoundEffect>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace vantrel::ui {
namespace {

QColor colour(const Rgb& rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

QFont sized(const QWidget& widget, int pixels, bool bold) {
  QFont font = widget.font();
  // Never below 9 pixels, whatever the layout asks for.
  font.setPixelSize(std::max(pixels, 9));
  font.setBold(bold);
  return font;
}


}  // namespace

// --- A tile ------------------------------------------------------------------

StationTileWidget::StationTileWidget(StationWindow& window, std::size_t index) : window_(window), index_(index) {
  // Tab and clicks can focus a tile; focus moves the focus mark, the details pane and the tile
  // that keys act on.
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(80, 60);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void StationTileWidget::set_tile(const StationTile& tile) {
  tile_ = tile;
  setToolTip(text(tile.details));
  setAccessibleName(text(tile.name));
  setAccessibleDescription(text(tile.details));
  update();
}

QColor StationTileWidget::background() const { return colour(tile_colours(tile_.look).background); }

QRect StationTileWidget::face() const {
  const TileBox face = tile_layout(tile_, width(), height(), hasFocus()).face;
  return QRect(face.x, face.y, face.width, face.height);
}

void StationTileWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TileColours colours = tile_colours(tile_.look);
  const TileLayout l = tile_layout(tile_, width(), height(), hasFocus());
  const auto box = [](const TileBox& b) { return QRect(b.x, b.y, b.width, b.height); };
  // Fill order matters: the base colour covers the whole widget, the marks go over it, and the
  // face is painted last on top.
  p.fillRect(rect(), QColor(0x37, 0x47, 0x4F));
  if (!l.scan_mark.empty()) p.fillRect(box(l.scan_mark), colour(scan_target_colour()));
  if (!l.focus_mark.empty()) p.fillRect(box(l.focus_mark), colour(focus_colour()));
  p.fillRect(box(l.face), colour(colours.background));
  p.setPen(colour(colours.text));
  // Cleared on each paint, so drawn_ holds only the strings of the last paint, in their elided
  // form.
  drawn_.clear();

  const auto line = [&](const std::string& s, const TileBox& where, int pixels, bool bold, Qt::Alignment align,
                        Qt::TextElideMode elide = Qt::ElideRight) {
    // An empty text or an empty box draws nothing and records nothing.
    if (s.empty() || where.empty()) return;
    p.setFont(sized(*this, pixels, bold));
    const QString shown = QFontMetrics(p.font()).elidedText(text(s), elide, where.width);
    p.drawText(box(where), static_cast<int>(align | Qt::AlignVCenter), shown);
    drawn_ << shown;
  };
  line(tile_.name, l.name, l.name_px, true, Qt::AlignLeft);
  {
    // The port gives way to the state.
    const QRect row(l.state_row.x, l.state_row.y, l.state_row.width, l.small_px * 14 / 10);
    p.setFont(sized(*this, l.small_px, false));
    const QFontMetrics small(p.font());
    const QString state = small.elidedText(text(tile_.state), Qt::ElideRight, row.width());
    const int state_width = small.horizontalAdvance(state);
    p.drawText(row, static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter), state);
    drawn_ << state;
    // The port gets what the state leaves, less the gap, and is drawn only if that exceeds two
    // ellipsis widths. Eliding from the left keeps the end of the port name. With a 200-pixel row,
    // a 120-pixel state and a gap of 8, the port gets 72 pixels.
    const int port_width = row.width() - state_width - l.gap;
    if (port_width > small.horizontalAdvance(QStringLiteral("...")) * 2) {
      const QString port = small.elidedText(text(tile_.port), Qt::ElideLeft, port_width);
      p.drawText(QRect(row.right() - port_width, row.top(), port_width, row.height()),
                 static_cast<int>(Qt::AlignRight | Qt::AlignVCenter), port);
      drawn_ << port;
    }
  }
  line(tile_.result, l.result, l.big_px, true, Qt::AlignHCenter);
  line(tile_.reason, l.reason, l.small_px, false, Qt::AlignHCenter);
  if (!l.bar.empty()) {
    p.fillRect(box(l.bar), QColor(0xFF, 0xFF, 0xFF, 0x50));
    // The filled part is bar_filled pixels wide from the bar's left, in the tile's text colour
    // over a translucent white track.
    p.fillRect(QRect(l.bar.x, l.bar.y, l.bar_filled, l.bar.height), colour(colours.text));
    // Not painted as text; it is recorded so drawn_ also holds the bar's value, e.g. progress 42
    // as "42 %".
    drawn_ << QString::number(tile_.progress) + " %";
  }
  // Counts and serial share the last row: counts right-aligned, serial left-aligned in bold.
  line(tile_.counts, l.last_row, l.small_px, false, Qt::AlignRight);
  line(tile_.serial, l.last_row, l.small_px, true, Qt::AlignLeft);
  // A trace, when the window has one, is told of every paint by tile index.
  if (StationTrace* trace = window_.trace()) trace->painted(index_);
}

void StationTileWidget::keyPressEvent(QKeyEvent* event) { window_.key(event, static_cast<int>(index_)); }

void StationTileWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  window_.tile_focused(index_);
  update();
}

void StationTileWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void StationTileWidget::mouseDoubleClickEvent(QMouseEvent*) {
  // A double click is Enter on the tile.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  window_.key(&enter, static_cast<int>(index_));
}

// --- The window --------------------------------------------------------------

StationWindow::StationWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(text(std::string(kStationWindowTitle)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  image_ = new QLabel(this);
  people_ = new QLabel(this);
  totals_ = new QLabel(this);
  for (QLabel* label : {image_, people_, totals_}) label->setFont(sized(*this, 16, true));
  header->addWidget(image_, 3);
  header->addWidget(people_, 2);
  header->addWidget(totals_, 3, Qt::AlignRight);
  column->addLayout(header);
  grid_host_ = new QWidget(this);
  grid_ = new QGridLayout(grid_host_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(4);
  column->addWidget(grid_host_, 1);
  auto* footer = new QHBoxLayout;
  details_ = new QLabel(this);
  details_->setFont(sized(*this, 12, false));
  details_->setTextFormat(Qt::PlainText);
  details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  details_->setMinimumHeight(QFontMetrics(details_->font()).lineSpacing() * 4);
  auto* right = new QVBoxLayout;
  record_ = new QLabel(this);
  typed_ = new QLabel(this);
  message_ = new QLabel(this);
  for (QLabel* label : {record_, typed_, message_}) {
    label->setFont(sized(*this, 14, false));
    label->setTextFormat(Qt::PlainText);
  }
  record_->setAutoFillBackground(true);
  right->addWidget(record_);
  right->addWidget(typed_);
  right->addWidget(message_);
  footer->addWidget(details_, 1);
  footer->addLayout(right, 1);
  column->addLayout(footer);

  // The result sounds, made once as files the sound effect plays.
  if (sound_dir_.isValid()) {
    const std::pair<StationSound, std::unique_ptr<QSoundEffect>*> sounds[] = {{StationSound::Pass, &pass_sound_},
                                                                              {StationSound::Fail, &fail_sound_}};
    for (const auto& [sound, effect] : sounds) {
      const QString path = sound_dir_.filePath(sound == StationSound::Pass ? "pass.wav" : "fail.wav");
      QFile file(path);
      const std::vector<std::uint8_t> wav = sound_wav(sound);
      if (!file.open(QIODevice::WriteOnly) ||
          file.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size())) !=
              static_cast<qint64>(wav.size())) {
        continue;
      }
      file.close();
      *effect = std::make_unique<QSoundEffect>();
      (*effect)->setSource(QUrl::fromLocalFile(path));
    }
  }
}

StationWindow::~StationWindow() = default;

void StationWindow::set_presenter(StationPresenter* presenter) { presenter_ = presenter; }

void StationWindow::show_tile(std::size_t index, const StationTile& tile) {
  // A new index must be exactly tiles_.size(): one widget is added per call, then the grid is
  // rebuilt.
  if (index >= tiles_.size()) {
    auto* widget = new StationTileWidget(*this, tiles_.size());
    tiles_.push_back(widget);
    relayout();
  }
  tiles_[index]->set_tile(tile);
  if (static_cast<int>(index) == focused_) details_->setText(text(tile.details));
}

void StationWindow::show_header(const StationHeader& header) {
  image_->setText(text(header_image_line(header)));
  people_->setText(text(header_people_line(header)));
  totals_->setText(text(header.totals));
}

void StationWindow::show_footer(const StationFooter& footer) {
  QPalette palette = record_->palette();
  // A broken record gets the banner colours and an 18-pixel bold font; otherwise record_ takes the
  // application's default palette.
  if (footer.record_broken) {
    const TileColours banner = banner_colours();
    palette.setColor(QPalette::Window, colour(banner.background));
    palette.setColor(QPalette::WindowText, colour(banner.text));
    record_->setText(text(footer_record_line(footer)));
    record_->setFont(sized(*this, 18, true));
  } else {
    palette = QApplication::palette(record_);
    record_->setText(text(footer_record_line(footer)));
  }
  record_->setPalette(palette);
  typed_->setText(text(footer.typed));
  message_->setText(text(footer.message));
}

std::optional<std::string> StationWindow::ask_pin(std::string_view prompt) {
  QInputDialog dialog(this);
  dialog.setWindowTitle(text(std::string(kStationWindowTitle)));
  dialog.setLabelText(text(std::string(prompt)));
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setInputMode(QInputDialog::TextInput);
  // Cancel gives nullopt, and an accepted empty entry gives an empty string. Password echo keeps
  // the PIN off the screen.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

bool StationWindow::ask_yes_no(std::string_view question) {
  // No is the default button, so Enter alone answers no.
  return QMessageBox::question(this, text(std::string(kStationWindowTitle)), text(std::string(question)),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void StationWindow::play(StationSound sound) {
  sounds_.push_back(sound);
  QSoundEffect* effect = (sound == StationSound::Pass ? pass_sound_ : fail_sound_).get();
  if (effect) effect->play();
}

void StationWindow::close_window() {
  // Set before close() so that closeEvent accepts this close.
  closing_ = true;
  close();
}

void StationWindow::closeEvent(QCloseEvent* event) {
  // The close is accepted once closing_ is set, when there is no presenter, or after the presenter
  // reports a stop request; closing_ then stays set.
  if (closing_ || !presenter_ || presenter_->stop_requested()) {
    closing_ = true;
    event->accept();
    return;
  }
  // The window closes once the station has finished (close_window()).
  event->ignore();
}

void StationWindow::key(QKeyEvent* event, int focused) {
  if (!presenter_) return;
  static const std::pair<int, StationKey> keys[] = {
      {Qt::Key_Return, StationKey::Enter},     {Qt::Key_Enter, StationKey::Enter},
      {Qt::Key_Escape, StationKey::Escape},    {Qt::Key_Backspace, StationKey::Backspace},
      {Qt::Key_F9, StationKey::NewShift},      {Qt::Key_Left, StationKey::Left},
      {Qt::Key_Right, StationKey::Right},      {Qt::Key_Up, StationKey::Up},
      {Qt::Key_Down, StationKey::Down}};
  for (const auto& [qt_key, station_key] : keys) {
    if (event->key() != qt_key) continue;
    // The presenter gets the key, the acting tile and columns_. A returned index is focused, and
    // that tile's focusInEvent updates focused_ and the details. A mapped key never goes on as
    // typed text.
    if (const std::optional<std::size_t> to = presenter_->key(station_key, focused, columns_)) {
      tiles_[*to]->setFocus(Qt::OtherFocusReason);
    }
    return;
  }
  const QString typed = event->text();
  // Only text whose first character is printable and that was typed without Ctrl or Alt is passed
  // on; Shift is allowed.
  if (!typed.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && typed.at(0).isPrint()) {
    presenter_->typed(typed.toStdString());
  }
}

void StationWindow::keyPressEvent(QKeyEvent* event) { key(event, focused_); }

void StationWindow::tile_focused(std::size_t index) {
  focused_ = static_cast<int>(index);
  details_->setText(text(tiles_[index]->tile().details));
}

StationTileWidget* StationWindow::tile_widget(std::size_t index) const {
  return index < tiles_.size() ? tiles_[index] : nullptr;
}

void StationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void StationWindow::relayout() {
  const std::size_t columns = grid_columns(tiles_.size(), grid_host_->width(), grid_host_->height());
  // Nothing is moved when the column count is unchanged and the grid already holds every tile, so
  // most resizes cost nothing; a new tile always forces a rebuild.
  if (columns == columns_ && grid_->count() == static_cast<int>(tiles_.size())) return;
  columns_ = columns;
  for (StationTileWidget* tile : tiles_) grid_->removeWidget(tile);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    // Tiles fill rows left to right: with 3 columns, tile 4 goes to row 1, column 1.
    grid_->addWidget(tiles_[i], static_cast<int>(i / columns), static_cast<int>(i % columns));
  }
  // The tab order is the grid's: row by row.
  for (std::size_t i = 1; i < tiles_.size(); ++i) QWidget::setTabOrder(tiles_[i - 1], tiles_[i]);
}

}  // namespace vantrel::ui
