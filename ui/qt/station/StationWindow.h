// The station window on Qt Widgets: a tile per slot in a grid that follows
// the window's size, the header (image, operator, totals) and the footer
// (record, typed line, the last message, the focused tile's details). It
// draws what the presenter (ui/station/station_presenter.h) describes and
// forwards the keys; it decides nothing.
//
// Keys: the tiles take the focus (Tab, the arrow keys, a click); Enter does
// the focused tile's action (run a failed board again, unlock); printable
// keys (a scanner's line) are collected until Enter; Backspace; Escape and
// the close box stop the station; F9 begins a new shift.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/station/station_presenter.h"

class QGridLayout;
class QSoundEffect;

namespace vantrel::ui {

class StationWindow;

// One slot's tile, painted at whatever size the grid gives it.
class StationTileWidget final : public QWidget {
  Q_OBJECT

 public:
  StationTileWidget(StationWindow& window, std::size_t index);
  void set_tile(const StationTile& tile);
  const StationTile& tile() const { return tile_; }
  std::size_t index() const { return index_; }
  // The texts the last paint drew, top to bottom.
  const QStringList& drawn_texts() const { return drawn_; }
  // The colour it is filled with, and where: inside the frame and the
  // focus's and scan target's marks.
  QColor background() const;
  QRect face() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  StationWindow& window_;
  std::size_t index_;
  StationTile tile_;
  QStringList drawn_;
};

class StationWindow final : public QWidget, public StationWindowView {
  Q_OBJECT

 public:
  explicit StationWindow(QWidget* parent = nullptr);
  ~StationWindow() override;

  // The presenter the keys go to, once the station runs.
  void set_presenter(StationPresenter* presenter);

  // StationWindowView.
  void show_tile(std::size_t index, const StationTile& tile) override;
  void show_header(const StationHeader& header) override;
  void show_footer(const StationFooter& footer) override;
  std::optional<std::string> ask_pin(std::string_view prompt) override;
  bool ask_yes_no(std::string_view question) override;
  void play(StationSound sound) override;
  void close_window() override;

  // For the tiles, and for tests reading the window back.
  void key(QKeyEvent* event, int focused);
  void tile_focused(std::size_t index);
  StationTileWidget* tile_widget(std::size_t index) const;
  std::size_t tile_count() const { return tiles_.size(); }
  std::size_t columns() const { return columns_; }
  QLabel* banner() const { return record_; }
  QLabel* details() const { return details_; }
  QLabel* message() const { return message_; }
  QLabel* totals() const { return totals_; }
  const std::vector<StationSound>& sounds() const { return sounds_; }
  // The timing trace the tiles' paints go to; nothing when off.
  StationTrace* trace() const { return presenter_ ? presenter_->trace() : nullptr; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void relayout();

  StationPresenter* presenter_ = nullptr;
  QLabel* image_ = nullptr;
  QLabel* people_ = nullptr;
  QLabel* totals_ = nullptr;
  QWidget* grid_host_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QLabel* details_ = nullptr;
  QLabel* record_ = nullptr;
  QLabel* typed_ = nullptr;
  QLabel* message_ = nullptr;
  std::vector<StationTileWidget*> tiles_;
  std::size_t columns_ = 0;
  int focused_ = -1;
  bool closing_ = false;
  QTemporaryDir sound_dir_;
  std::unique_ptr<QSoundEffect> pass_sound_;
  std::unique_ptr<QSoundEffect> fail_sound_;
  std::vector<StationSound> sounds_;
};

}  // namespace vantrel::ui
