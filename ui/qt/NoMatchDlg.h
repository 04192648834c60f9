// The "Invalid Controller Type" dialog: the connected controller reported a
// part number other than the one the firmware is made for. Shows both as
// unsigned decimal numbers.
#pragma once

#include <QDialog>
#include <cstdint>

class QLineEdit;
class QPushButton;

namespace vantrel::ui {

class CNoMatchDlg : public QDialog {
  Q_OBJECT

 public:
  // Runs over `owner`, centred on it.
  explicit CNoMatchDlg(QWidget* owner = nullptr);
  ~CNoMatchDlg() override;

  std::uint32_t software_type = 0;    // the expected part number
  std::uint32_t controller_type = 0;  // the number the controller reported

  // Writes the numbers into the fields (done when the dialog is shown).
  void exchange_to_fields();

  QLineEdit* controller_field() const { return controller_field_; }
  QLineEdit* software_field() const { return software_field_; }
  QPushButton* ok_button() const { return ok_button_; }

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* controller_field_;  // control 1012
  QLineEdit* software_field_;    // control 1013
  QPushButton* ok_button_;
};

}  // namespace vantrel::ui
