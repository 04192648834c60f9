#include "ui/qt/WarnningDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "core/messages.h"
#include "ui/qt/Vantrel.h"
#include "ui/qt/dialog_units.h"

namespace vantrel::ui {
namespace {

constexpr int kOriginalNameRole = Qt::UserRole;  // the name as the system reported it

// Inserts `name` upper-cased at its sorted place; returns its index.
int insert_sorted(QComboBox& list, const std::string& name) {
  const QString original = QString::fromStdString(name);
  const QString shown = original.toUpper();
  int at = 0;
  while (at < list.count() && list.itemText(at) <= shown) ++at;
  list.insertItem(at, shown, original);
  return at;
}

}  // namespace

QString port_open_failed_text(const std::string& reason) {
  QString text = QString::fromUtf8(message_text(MessageId::PortOpenFailed).data(),
                                   static_cast<qsizetype>(message_text(MessageId::PortOpenFailed).size()));
  if (reason.empty()) return text;
  text += QStringLiteral("\n\n") + QString::fromStdString(reason);
#ifdef Q_OS_LINUX
  const QString lower = QString::fromStdString(reason).toLower();
  if (lower.contains(QLatin1String("permission")) || lower.contains(QLatin1String("access"))) {
    text += QStringLiteral(
        "\nAdd your user to the dialout group (sudo usermod -aG dialout $USER), then log in again.");
  }
#endif
  return text;
}

CWarnningDlg::CWarnningDlg(PortProvider& ports, ServiceControl& service, bool& stood_down, QWidget* owner)
    : QDialog(owner), ports_(ports) {
  setWindowTitle(QStringLiteral("Connect"));
  setFont(small_dialog_font());
  apply_dialog_colours(*this);
  const DialogUnits du(font());
  setFixedSize(du.size(186, 86));

  static_text(this, QStringLiteral("Make sure micro-controller is properly connected to you PC."),
              du.rect(7, 9, 169, 22));
  static_text(this, QStringLiteral("Select COM Port:"), du.rect(7, 41, 67, 11));

  port_list_ = new QComboBox(this);
  // The closed list is one line high; its drop-down part gets the rest.
  const QRect list_rect = du.rect(80, 39, 65, 88);
  port_list_->setGeometry(list_rect.x(), list_rect.y(), list_rect.width(), du.y(12));
  port_list_->setMaxVisibleItems(8);
  port_list_->setFocus();

  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setGeometry(du.rect(67, 65, 50, 14));
  ok_button_->setDefault(true);
  ok_button_->setAutoDefault(true);
  connect(ok_button_, &QPushButton::clicked, this, &CWarnningDlg::accept);

  // Nothing is listed or opened before the service has been asked to stand down.
  if (request_stand_down(service)) stood_down = true;
  fill_port_list();
}

CWarnningDlg::~CWarnningDlg() = default;

void CWarnningDlg::fill_port_list() {
  std::string first_openable;
  bool found = false;
  for (const std::string& name : ports_.list_serial_ports()) {
    insert_sorted(*port_list_, name);
    if (!found && ports_.probe_port(name)) {
      first_openable = name;
      found = true;
    }
  }
  port_list_->setCurrentIndex(
      found ? port_list_->findData(QString::fromStdString(first_openable), kOriginalNameRole) : -1);
}

void CWarnningDlg::accept() {
  const int selected = port_list_->currentIndex();
  if (selected < 0) return;
  const std::string name = port_list_->itemData(selected, kOriginalNameRole).toString().toStdString();
  OpenResult opened = ports_.open_port(name);
  if (!opened.port) {
    warning_box(this, port_open_failed_text(opened.reason));
    return;
  }
  port = std::move(opened.port);
  QDialog::accept();
}

}  // namespace vantrel::ui
