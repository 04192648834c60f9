/*
 * Asks the system bus whether ModemManager's name has an owner, and sends ModemManager's
 * InhibitDevice call with a device uid and an on/off flag, keeping the service's error text when
 * the call fails. Both calls return false when the process has no system bus connection.
 */
#include "platform/linux/modem_manager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

namespace vantrel {

bool ModemManagerClient::running() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  // NameHasOwner, not a call to the service: that could start it.
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("NameHasOwner"));
  ask << QString::fromLatin1(kModemManagerService);
  const QDBusMessage reply = bus.call(ask, QDBus::Block, kModemManagerCallTimeoutMs);
  // Running only on a method reply whose first argument is true; an error reply, a timeout or an
  // empty reply all give false.
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().constFirst().toBool();
}

bool ModemManagerClient::inhibit(const std::string& uid, bool inhibit) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kModemManagerService),
                                                     QString::fromLatin1(kModemManagerPath),
                                                     QString::fromLatin1(kModemManagerInterface),
                                                     QStringLiteral("InhibitDevice"));
  call << QString::fromStdString(uid) << inhibit;
  // With auto-start off, the bus answers with an error instead of launching ModemManager when no
  // one owns the name.
  call.setAutoStartService(false);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kModemManagerCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) {
    // Cleared on success, so last_error_ only ever describes the latest failed call.
    last_error_.clear();
    return true;
  }
  // Stored as "error name: message"; a timeout also arrives here as an error reply.
  last_error_ = (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
  return false;
}

}  // namespace vantrel
