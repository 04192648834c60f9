#include "ui/qt/NoMatchDlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "ui/qt/Vantrel.h"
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
  namespace t = no_match_dialog;
  setWindowTitle(from_utf8(kNoMatchDialog.caption));
  setFont(template_font(kNoMatchDialog));
  apply_dialog_colours(*this);
  const DialogUnits du(font());
  setFixedSize(du.size(kNoMatchDialog));

  static_text(this, from_utf8(t::kExplanation.text), du.rect(t::kExplanation.rect));
  // The labels get 52 units and then two before their fields; in the
  // stand-in font "Controller Type=" needs more. Both labels move left
  // together, so that they stay aligned and keep the two units of room.
  const QString controller_label = from_utf8(t::kControllerLabel.text);
  const QString software_label = from_utf8(t::kSoftwareLabel.text);
  const QFontMetrics metrics(font());
  const int fields_at = du.x(t::kControllerType.rect.x);
  const int overrun =
      std::max({0, du.x(t::kControllerLabel.rect.x) + metrics.horizontalAdvance(controller_label) + du.x(2) - fields_at,
                du.x(t::kSoftwareLabel.rect.x) + metrics.horizontalAdvance(software_label) + du.x(2) - fields_at});
  static_text(this, controller_label, du.rect(t::kControllerLabel.rect).translated(-overrun, 0));
  static_text(this, software_label, du.rect(t::kSoftwareLabel.rect).translated(-overrun, 0));
  controller_field_ = number_field(this, du.rect(t::kControllerType.rect));
  software_field_ = number_field(this, du.rect(t::kSoftwareType.rect));

  ok_button_ = new QPushButton(from_utf8(t::kOk.text), this);
  ok_button_->setGeometry(du.rect(t::kOk.rect));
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
