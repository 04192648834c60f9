// The "Connect" dialog on Qt: draws the template, shows the port list, and
// forwards opening, OK and Cancel to the shared behaviour (ui/installer.h),
// which stands the service down, lists and preselects, and opens the port.
//
// The class is called CWarnningDlg (spelling included) although it is the
// Connect dialog: that is the dialog's name in the installer's design and
// in the other front end, so the name is kept and matches on both systems
// (README, "Names").
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "ui/installer.h"

class QComboBox;
class QPushButton;

namespace vantrel::ui {

class CWarnningDlg : public QDialog, public ConnectView {
  Q_OBJECT

 public:
  // The behaviour runs its stand-down and listing here, as the dialog is
  // initialised, before it is shown.
  explicit CWarnningDlg(PortChoice& choice, QWidget* owner = nullptr);
  ~CWarnningDlg() override;

  QComboBox* port_list() const { return port_list_; }
  QPushButton* ok_button() const { return ok_button_; }

  // ConnectView
  void show_entries(const std::vector<std::string>& shown, int selected) override;
  int selected_entry() const override;
  void show_box(std::string_view text) override;
  void end_dialog(bool ok) override;

 public slots:
  void accept() override;  // OK: forwarded
  void reject() override;  // Cancel: forwarded

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  PortChoice& choice_;
  QComboBox* port_list_;  // control 1010
  QPushButton* ok_button_;
};

}  // namespace vantrel::ui
