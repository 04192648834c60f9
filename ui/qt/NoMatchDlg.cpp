#include "ui/qt/NoMatchDlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "ui/qt/dialog_units.h"

namespace vantrel::ui {
namespace {

QLineEdit* number_field(QWidget* parent, const QRect& where) {
  auto* field = new QLineEdit(parent);
  field->setReadOnly(true);
  field->setGeometry(where);
  // Read-only fields are drawn on the dialog's white.
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  field->setPalette(palette);
  return field;
}

}  // namespace

CNoMatchDlg::CNoMatchDlg(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Invalid Controller Type"));
  setFont(small_dialog_font());
  apply_dialog_colours(*this);
  const DialogUnits du(font());
  setFixedSize(du.size(151, 111));

  static_text(this,
              QStringLiteral("The software upload contained on this CD does is not compatible with "
                             "this machine type."),
              du.rect(19, 17, 119, 33));
  // The labels get 52 units and then two before their fields; in the
  // stand-in font "Controller Type=" needs more. Both labels move left
  // together, so that they stay aligned and keep the two units of room.
  const QString controller_label = QStringLiteral("Controller Type=");
  const QString software_label = QStringLiteral("Software Type=");
  const QFontMetrics metrics(font());
  const int fields_at = du.x(74);
  const int overrun = std::max({0, du.x(20) + metrics.horizontalAdvance(controller_label) + du.x(2) - fields_at,
                                du.x(21) + metrics.horizontalAdvance(software_label) + du.x(2) - fields_at});
  static_text(this, controller_label, du.rect(20, 53, 52, 10).translated(-overrun, 0));
  static_text(this, software_label, du.rect(21, 69, 52, 10).translated(-overrun, 0));
  controller_field_ = number_field(this, du.rect(74, 52, 65, 12));
  software_field_ = number_field(this, du.rect(74, 67, 65, 12));

  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setGeometry(du.rect(47, 90, 50, 14));
  ok_button_->setDefault(true);
  connect(ok_button_, &QPushButton::clicked, this, &CNoMatchDlg::accept);
}

CNoMatchDlg::~CNoMatchDlg() = default;

void CNoMatchDlg::exchange_to_fields() {
  controller_field_->setText(QString::number(controller_type));
  software_field_->setText(QString::number(software_type));
}

void CNoMatchDlg::showEvent(QShowEvent* event) {
  exchange_to_fields();
  centre_over_owner(*this);
  QDialog::showEvent(event);
}

void CNoMatchDlg::accept() {
  // Read the fields back, as the numbers they show; they are read-only, so
  // this always succeeds.
  bool ok_controller = false;
  bool ok_software = false;
  const uint controller = controller_field_->text().toUInt(&ok_controller);
  const uint software = software_field_->text().toUInt(&ok_software);
  if (!ok_controller || !ok_software) return;
  controller_type = controller;
  software_type = software;
  QDialog::accept();
}

}  // namespace vantrel::ui
