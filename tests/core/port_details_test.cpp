// What Windows device ids say of a port's USB device: the instance ids and
// hardware ids of USB serial ports as the common drivers name them.
#include "core/port_details.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

struct IdCase {
  const char* id;
  std::optional<UsbDeviceId> expected;
};

UsbDeviceId usb(std::string vid, std::string pid, std::string serial = "", bool is_interface = false) {
  return UsbDeviceId{std::move(vid), std::move(pid), std::move(serial), is_interface};
}

TEST(UsbDeviceId, InstanceAndHardwareIdsOfTheCommonDrivers) {
  const IdCase cases[] = {
      // A USB device with a serial number: the instance is the number.
      {R"(USB\VID_0403&PID_6001\A1B2C3)", usb("0403", "6001", "A1B2C3")},
      // Without one, Windows makes the instance up from the port's place ('&').
      {R"(USB\VID_1A86&PID_7523\5&1F2E3D4C&0&2)", usb("1a86", "7523")},
      // One function of a composite device (a CDC port): no serial here.
      {R"(USB\VID_2341&PID_0043&MI_00\6&2A3B4C5D&0&0000)", usb("2341", "0043", "", true)},
      // FTDI's own bus: '+' joins the fields, the serial third.
      {R"(FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000)", usb("0403", "6001", "A1B2C3A")},
      {R"(FTDIBUS\VID_0403+PID_6010+FT4XYZA\0000)", usb("0403", "6010", "FT4XYZA")},
      // Hardware ids: vendor and product only.
      {R"(USB\VID_10C4&PID_EA60&REV_0100)", usb("10c4", "ea60")},
      {R"(USB\VID_10C4&PID_EA60)", usb("10c4", "ea60")},
      {R"(FTDIBUS\COMPORT&VID_0403&PID_6001)", usb("0403", "6001")},
      {R"(USB\VID_2341&PID_0043&REV_0001&MI_00)", usb("2341", "0043", "", true)},
      // Letter case as some drivers write it.
      {R"(usb\vid_067b&pid_2303\abc123)", usb("067b", "2303", "abc123")},
      // No USB device.
      {R"(ACPI\PNP0501\1)", std::nullopt},
      {R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_VID&0002000A_PID&0000\7&1A2B&0&0)", std::nullopt},
      {R"(USB\VID_04X3&PID_6001\A1B2C3)", std::nullopt},  // not hex
      {R"(USB\VID_0403&PID_60011\A1B2C3)", std::nullopt},  // five digits
      {R"(USB\PID_6001&VID_0403\A1B2C3)", std::nullopt},   // the fields out of order
      {R"(USB\VID_0403\A1B2C3)", std::nullopt},            // no product
      {R"(VID_0403&PID_6001)", std::nullopt},              // no enumerator
      {R"(USB\VID_0403&PID_6001\A1\B2)", std::nullopt},    // more parts than an id has
      {"", std::nullopt},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<UsbDeviceId> got = parse_usb_device_id(c.id);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->vid, c.expected->vid);
    EXPECT_EQ(got->pid, c.expected->pid);
    EXPECT_EQ(got->serial, c.expected->serial);
    EXPECT_EQ(got->is_interface, c.expected->is_interface);
  }
}

struct AncestryCase {
  const char* what;
  std::vector<std::string> ids;  // the port's first, then upwards
  std::optional<std::size_t> index;
  std::string serial;
};

TEST(UsbDeviceId, TheUsbDeviceAmongAPortsAncestors) {
  const AncestryCase cases[] = {
      {"FTDI: the USB device above the vendor's bus has the serial without the channel letter",
       {R"(FTDIBUS\VID_0403+PID_6001+A10K1234A\0000)", R"(USB\VID_0403&PID_6001\A10K1234)",
        R"(USB\ROOT_HUB30\4&2C2D3E&0&0)", R"(PCI\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\3&11583659&0&A0)"},
       1, "A10K1234"},
      {"FTDI without its parent: the port's own id", {R"(FTDIBUS\VID_0403+PID_6001+A10K1234A\0000)"}, 0,
       "A10K1234A"},
      {"a CDC port, one interface of a composite device",
       {R"(USB\VID_2341&PID_8036&MI_00\6&3A1B&0&0000)", R"(USB\VID_2341&PID_8036\85736323838351F0E1F1)",
        R"(USB\ROOT_HUB30\4&2C2D3E&0&0)"},
       1, "85736323838351F0E1F1"},
      {"a CH340: the port is the USB device, its instance made up",
       {R"(USB\VID_1A86&PID_7523\5&1F2E3D4C&0&2)", R"(USB\ROOT_HUB30\4&2C2D3E&0&0)"}, 0, ""},
      {"a built-in port", {R"(ACPI\PNP0501\1)", R"(ACPI\PNP0A08\0)", R"(ROOT\ACPI_HAL\0000)"}, std::nullopt, ""},
      {"nothing known", {}, std::nullopt, ""},
  };
  for (const AncestryCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<UsbAncestor> got = usb_device_among(c.ids);
    ASSERT_EQ(got.has_value(), c.index.has_value());
    if (!got) continue;
    EXPECT_EQ(got->index, *c.index);
    EXPECT_EQ(got->id.serial, c.serial);
    EXPECT_FALSE(got->id.is_interface);
  }
}

TEST(PortDetails, UsbIdIsVendorAndProductOfTheUsbDevice) {
  PortDetails details;
  EXPECT_EQ(details.usb_id(), "");
  details.usb = UsbDevice{"1a86", "7523", "", "", "", ""};
  EXPECT_EQ(details.usb_id(), "1a86:7523");
}

}  // namespace
}  // namespace vantrel
