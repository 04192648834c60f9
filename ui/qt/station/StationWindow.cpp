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
  font.setPixelSize(std::max(pixels, 9));
  font.setBold(bold);
  return font;
}

constexpr int kBorder = 3;  // pixels of a tile's plain frame
constexpr int kMark = 6;    // pixels of the focus's and the scan target's frame

}  // namespace

// --- A tile ------------------------------------------------------------------

StationTileWidget::StationTileWidget(StationWindow& window, std::size_t index) : window_(window), index_(index) {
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
  QRect inner = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
  if (tile_.scan_target) inner.adjust(kMark, kMark, -kMark, -kMark);
  if (hasFocus()) inner.adjust(kMark, kMark, -kMark, -kMark);
  return inner;
}

void StationTileWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TileColours colours = tile_colours(tile_.look);
  const QRect all = rect();
  p.fillRect(all, QColor(0x37, 0x47, 0x4F));
  QRect inner = all.adjusted(kBorder, kBorder, -kBorder, -kBorder);
  if (tile_.scan_target) {
    p.fillRect(inner, colour(scan_target_colour()));
    inner.adjust(kMark, kMark, -kMark, -kMark);
  }
  if (hasFocus()) {
    p.fillRect(inner, colour(focus_colour()));
    inner.adjust(kMark, kMark, -kMark, -kMark);
  }
  p.fillRect(inner, colour(colours.background));
  p.setPen(colour(colours.text));
  drawn_.clear();

  // Sizes follow the tile's height: readable from a metre away on a line's screen.
  const int h = inner.height();
  const int pad = std::max(4, h / 20);
  QRect area = inner.adjusted(pad, pad / 2, -pad, -pad / 2);
  const auto line = [&](const std::string& s, int pixels, bool bold, Qt::Alignment align, int height,
                        Qt::TextElideMode elide = Qt::ElideRight) {
    if (s.empty() || area.height() <= 0) return;
    p.setFont(sized(*this, pixels, bold));
    const QRect box(area.left(), area.top(), area.width(), std::min(height, area.height()));
    const QString shown = QFontMetrics(p.font()).elidedText(text(s), elide, box.width());
    p.drawText(box, static_cast<int>(align | Qt::AlignVCenter), shown);
    drawn_ << shown;
  };
  const int name_px = std::clamp(h * 17 / 100, 12, 56);
  const int small_px = std::clamp(h * 9 / 100, 10, 20);
  const int big_px = std::clamp(h * 22 / 100, 14, 72);

  // The name, large, on a line of its own; the state's word and the port,
  // small, below it (the port gives way to the state).
  line(tile_.name, name_px, true, Qt::AlignLeft, name_px * 13 / 10);
  area.setTop(area.top() + name_px * 13 / 10);
  {
    const int row = small_px * 14 / 10;
    p.setFont(sized(*this, small_px, false));
    const QFontMetrics small(p.font());
    const QString state = small.elidedText(text(tile_.state), Qt::ElideRight, area.width());
    const int state_width = small.horizontalAdvance(state);
    p.drawText(QRect(area.left(), area.top(), area.width(), row), static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter),
               state);
    drawn_ << state;
    const int port_width = area.width() - state_width - 2 * pad;
    if (port_width > small.horizontalAdvance(QStringLiteral("...")) * 2) {
      const QString port = small.elidedText(text(tile_.port), Qt::ElideLeft, port_width);
      p.drawText(QRect(area.right() - port_width, area.top(), port_width, row),
                 static_cast<int>(Qt::AlignRight | Qt::AlignVCenter), port);
      drawn_ << port;
    }
    area.setTop(area.top() + row);
  }
  if (!tile_.result.empty()) {
    line(tile_.result, big_px, true, Qt::AlignHCenter, big_px * 12 / 10);
    area.setTop(area.top() + big_px * 12 / 10);
    line(tile_.reason, small_px, false, Qt::AlignHCenter, small_px * 14 / 10);
    if (!tile_.reason.empty()) area.setTop(area.top() + small_px * 14 / 10);
  }
  if (tile_.progress >= 0) {
    const int bar_h = std::max(8, h / 8);
    const QRect bar(area.left(), area.top() + pad / 2, area.width(), bar_h);
    p.fillRect(bar, QColor(0xFF, 0xFF, 0xFF, 0x50));
    p.fillRect(QRect(bar.left(), bar.top(), bar.width() * tile_.progress / 100, bar_h), colour(colours.text));
    drawn_ << QString::number(tile_.progress) + " %";
    area.setTop(bar.bottom() + pad / 2);
  }
  // Serial and counts on the last line.
  area.setTop(std::max(area.top(), inner.bottom() - pad / 2 - small_px * 14 / 10));
  line(tile_.counts, small_px, false, Qt::AlignRight, small_px * 14 / 10);
  line(tile_.serial, small_px, true, Qt::AlignLeft, small_px * 14 / 10);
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
  if (index >= tiles_.size()) {
    auto* widget = new StationTileWidget(*this, tiles_.size());
    tiles_.push_back(widget);
    relayout();
  }
  tiles_[index]->set_tile(tile);
  if (static_cast<int>(index) == focused_) details_->setText(text(tile.details));
}

void StationWindow::show_header(const StationHeader& header) {
  image_->setText(text(header.image + "  " + header.sha256 + "  " + header.part + "  " + header.pace));
  std::string people = header.operator_name;
  if (!header.work_order.empty()) people += (people.empty() ? "" : "  ") + header.work_order;
  people_->setText(text(people));
  totals_->setText(text(header.totals));
}

void StationWindow::show_footer(const StationFooter& footer) {
  QPalette palette = record_->palette();
  if (footer.record_broken) {
    const TileColours banner = banner_colours();
    palette.setColor(QPalette::Window, colour(banner.background));
    palette.setColor(QPalette::WindowText, colour(banner.text));
    record_->setText(text(footer.record_state));
    record_->setFont(sized(*this, 18, true));
  } else {
    palette = QApplication::palette(record_);
    record_->setText(text(footer.record + "  (" + footer.record_state + ")"));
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
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

bool StationWindow::ask_yes_no(std::string_view question) {
  return QMessageBox::question(this, text(std::string(kStationWindowTitle)), text(std::string(question)),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void StationWindow::play(StationSound sound) {
  sounds_.push_back(sound);
  QSoundEffect* effect = (sound == StationSound::Pass ? pass_sound_ : fail_sound_).get();
  if (effect) effect->play();
}

void StationWindow::close_window() {
  closing_ = true;
  close();
}

void StationWindow::closeEvent(QCloseEvent* event) {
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
  using Direction = StationPresenter::Direction;
  const auto move = [&](Direction direction) {
    if (focused < 0 || tiles_.empty()) return;
    const std::size_t to = StationPresenter::neighbour(static_cast<std::size_t>(focused), tiles_.size(), columns_,
                                                       direction);
    tiles_[to]->setFocus(Qt::OtherFocusReason);
  };
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: presenter_->enter(focused); return;
    case Qt::Key_Escape: presenter_->escape(); return;
    case Qt::Key_Backspace: presenter_->backspace(); return;
    case Qt::Key_F9: presenter_->new_shift(); return;
    case Qt::Key_Left: move(Direction::Left); return;
    case Qt::Key_Right: move(Direction::Right); return;
    case Qt::Key_Up: move(Direction::Up); return;
    case Qt::Key_Down: move(Direction::Down); return;
    default: break;
  }
  const QString typed = event->text();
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
  if (columns == columns_ && grid_->count() == static_cast<int>(tiles_.size())) return;
  columns_ = columns;
  for (StationTileWidget* tile : tiles_) grid_->removeWidget(tile);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    grid_->addWidget(tiles_[i], static_cast<int>(i / columns), static_cast<int>(i % columns));
  }
  // The tab order is the grid's: row by row.
  for (std::size_t i = 1; i < tiles_.size(); ++i) QWidget::setTabOrder(tiles_[i - 1], tiles_[i]);
}

}  // namespace vantrel::ui
