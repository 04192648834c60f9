// The "Connect" dialog, in which the technician picks the serial port the
// controller is connected to.
//
// Before any port is listed or opened it asks the outside service to stand
// down (see hsapi.h). It lists the ports upper-cased and sorted, preselects
// the first one that can be opened, and on OK opens the chosen port and
// hands it over through take_port(); a port that cannot be opened brings
// message 4 with the system's reason, and the dialog stays open.
//
// The list shows each name in upper case but keeps the name as the system
// reported it beside the entry, and opens that: on a system whose device
// names depend on case ("ttyUSB0") the upper-case form would name no device.
#pragma once

#include <QDialog>
#include <string>

#include "core/serial_port.h"
#include "ui/hsapi.h"

class QComboBox;
class QPushButton;

namespace vantrel::ui {

class CWarnningDlg : public QDialog {
  Q_OBJECT

 public:
  // Stands the service down (setting `stood_down` when it accepted), then
  // lists and probes the ports.
  CWarnningDlg(PortProvider& ports, ServiceControl& service, bool& stood_down, QWidget* owner = nullptr);
  ~CWarnningDlg() override;

  // The port opened by OK; the caller owns it from then on.
  PortHandle take_port() { return std::move(port); }

  QComboBox* port_list() const { return port_list_; }
  QPushButton* ok_button() const { return ok_button_; }

 public slots:
  void accept() override;

 private:
  void fill_port_list();

  PortProvider& ports_;
  PortHandle port;
  QComboBox* port_list_;  // control 1010
  QPushButton* ok_button_;
};

// Message 4, with the system's reason on a second line and, on Linux, the
// usual remedy when the reason is a missing permission.
QString port_open_failed_text(const std::string& reason);

}  // namespace vantrel::ui
