// `vantrel-cli list --long` and `--json`: what they print of a port's
// details, and the real tool on this machine's ports (what is read of each
// is tested in tests/platform/linux/linux_port_details_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli.h"
#include "tests/cli/cli_test_support.h"

namespace vantrel::cli {
namespace {

// Five kinds of port: a full USB adapter, a USB device with few strings, a built-in port, one
// filled as Windows does, and "gone" with empty details.
std::vector<std::pair<std::string, PortDetails>> some_ports() {
  PortDetails adapter;
  adapter.device = "/dev/ttyUSB0";
  adapter.links = {"/dev/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0",
                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"};
  adapter.usb = UsbDevice{"0403", "6001", "A10K1234", "FTDI", "FT232R USB UART", "1-1.4"};
  adapter.driver = "ftdi_sio";  // not shown
  PortDetails bare_usb;  // a device that gives no strings
  bare_usb.device = "/dev/ttyACM0";
  bare_usb.usb = UsbDevice{"2341", "0043", "", "", "Uno", ""};
  PortDetails builtin;
  builtin.device = "/dev/ttyS0";
  PortDetails windows;  // as Windows fills it: the device is the port's name
  windows.device = "COM3";
  windows.friendly_name = "USB-SERIAL CH340 (COM3)";  // not shown
  windows.usb = UsbDevice{"1a86", "7523", "", "wch.cn", "USB-SERIAL CH340", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"};
  // A port's name may differ from its device, e.g. "/dev/serial/by-id/x" is /dev/ttyACM0.
  return {{"ttyUSB0", adapter}, {"/dev/serial/by-id/x", bare_usb}, {"ttyS0", builtin}, {"COM3", windows}, {"gone", {}}};
}

TEST(ListLong, TextAndJsonOfEachKindOfPort) {
  // Empty fields are left out of the text. For example, the Uno's usb line is just "2341:0043,
  // Uno", and COM3, whose device equals its name, gets no device line.
  EXPECT_EQ(list_long_text(some_ports(), false),
            "ttyUSB0\n"
            "  device: /dev/ttyUSB0\n"
            "  link: /dev/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0\n"
            "  link: /dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0\n"
            "  usb: 0403:6001, serial A10K1234, FTDI FT232R USB UART, location 1-1.4\n"
            "/dev/serial/by-id/x\n"
            "  device: /dev/ttyACM0\n"
            "  usb: 2341:0043, Uno\n"
            "ttyS0\n"
            "  device: /dev/ttyS0\n"
            "COM3\n"
            "  usb: 1a86:7523, wch.cn USB-SERIAL CH340, location PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)\n"
            "gone\n");
  // Both sides are parsed, so key order and spacing do not matter. "links" is always present,
  // while "device" and empty USB strings are omitted.
  EXPECT_EQ(nlohmann::json::parse(list_long_text(some_ports(), true)), nlohmann::json::parse(R"json([
    {"port": "ttyUSB0", "device": "/dev/ttyUSB0",
     "links": ["/dev/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0",
               "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"],
     "usb": {"vid": "0403", "pid": "6001", "serial": "A10K1234", "manufacturer": "FTDI",
             "product": "FT232R USB UART", "location": "1-1.4"}},
    {"port": "/dev/serial/by-id/x", "device": "/dev/ttyACM0", "links": [],
     "usb": {"vid": "2341", "pid": "0043", "product": "Uno"}},
    {"port": "ttyS0", "device": "/dev/ttyS0", "links": []},
    {"port": "COM3", "device": "COM3", "links": [],
     "usb": {"vid": "1a86", "pid": "7523", "manufacturer": "wch.cn", "product": "USB-SERIAL CH340",
             "location": "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"}},
    {"port": "gone", "links": []}
  ])json"));
}

// Runs the real tool on this machine. The JSON names, one per line, must equal plain list output
// exactly, and --long must print each name on a line of its own.
TEST(ListLong, ListLongAndJsonNameEveryPort) {
  test::Child plain({"list"});
  ASSERT_EQ(plain.wait(), 0);
  test::Child json({"list", "--json"});
  ASSERT_EQ(json.wait(), 0) << json.err();
  const auto ports = nlohmann::json::parse(json.out());
  ASSERT_TRUE(ports.is_array());
  std::string names;
  for (const auto& port : ports) names += port["port"].get<std::string>() + "\n";
  EXPECT_EQ(names, plain.out());
  test::Child long_form({"list", "--long"});
  ASSERT_EQ(long_form.wait(), 0);
  for (const auto& port : ports) {
    EXPECT_NE(long_form.out().find(port["port"].get<std::string>() + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel::cli
