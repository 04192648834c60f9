'''A stand-in ModemManager for the tests, served by python-dbusmock
(python3 -m dbusmock -t <this file>): it owns org.freedesktop.ModemManager1
on the bus it is given and answers InhibitDevice, or, with the parameter
{"refuse": true}, refuses it as the real one refuses an unprivileged caller.
Every call is logged (-l) as "<time> InhibitDevice "<uid>" True|False".
'''

BUS_NAME = 'org.freedesktop.ModemManager1'
MAIN_OBJ = '/org/freedesktop/ModemManager1'
MAIN_IFACE = 'org.freedesktop.ModemManager1'
SYSTEM_BUS = True


def load(mock, parameters):
    code = ''
    if parameters.get('refuse'):
        code = ("raise dbus.exceptions.DBusException('Not authorized to control the device', "
                "name='org.freedesktop.ModemManager1.Error.Core.Unauthorized')")
    mock.AddMethod(MAIN_IFACE, 'InhibitDevice', 'sb', '', code)
