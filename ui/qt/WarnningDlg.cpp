/*
 * Builds the Connect dialog from its template in dialog units and leaves every decision to
 * choice_. The constructor ends by calling dialog_opened, which can fill the list through
 * show_entries. OK, Escape and the close box reach choice_.ok or choice_.cancel, which end the
 * dialog through end_dialog.
 */
#include "ui/qt/WarnningDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "ui/qt/Vantrel.h"
#include "ui/qt/dialog_units.h"

namespace vantrel::ui {

CWarnningDlg::CWarnningDlg(PortChoice& choice, QWidget* owner) : QDialog(owner), choice_(choice) {
  namespace t = connect_dialog;
  setWindowTitle(from_utf8(kConnectDialog.caption));
  setFont(template_font(kConnectDialog));
  apply_dialog_colours(*this);
  const DialogUnits du(font());
  setFixedSize(du.size(kConnectDialog));

  static_text(this, from_utf8(t::kHint.text), du.rect(t::kHint.rect));
  static_text(this, from_utf8(t::kPortLabel.text), du.rect(t::kPortLabel.rect));

  port_list_ = new QComboBox(this);
  // The closed list is one line high; its drop-down part gets the rest.
  const QRect list_rect = du.rect(t::kPortList.rect);
  // 12 vertical units are one and a half font heights: with base_y 16 the closed list is 24 pixels
  // high.
  port_list_->setGeometry(list_rect.x(), list_rect.y(), list_rect.width(), du.y(12));
  port_list_->setMaxVisibleItems(8);
  port_list_->setFocus();

  ok_button_ = new QPushButton(from_utf8(t::kOk.text), this);
  ok_button_->setGeometry(du.rect(t::kOk.rect));
  ok_button_->setDefault(true);
  ok_button_->setAutoDefault(true);
  connect(ok_button_, &QPushButton::clicked, this, &CWarnningDlg::accept);

  // Called last, once every control it may touch exists.
  choice_.dialog_opened(*this);
}

CWarnningDlg::~CWarnningDlg() = default;

void CWarnningDlg::show_entries(const std::vector<std::string>& shown, int selected) {
  port_list_->clear();
  for (const std::string& entry : shown) port_list_->addItem(QString::fromStdString(entry));
  port_list_->setCurrentIndex(selected);
}

int CWarnningDlg::selected_entry() const { return port_list_->currentIndex(); }

void CWarnningDlg::show_box(std::string_view text) { warning_box(this, from_utf8(text)); }

void CWarnningDlg::end_dialog(bool ok) {
  if (ok) {
    // The base slots end the dialog; the overrides would only call the behaviour again.
    QDialog::accept();
  } else {
    QDialog::reject();
  }
}

void CWarnningDlg::showEvent(QShowEvent* event) {
  centre_over_owner(*this);
  QDialog::showEvent(event);
}

void CWarnningDlg::accept() { choice_.ok(*this); }

void CWarnningDlg::reject() { choice_.cancel(*this); }

}  // namespace vantrel::ui
