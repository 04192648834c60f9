// What the system tells about a port (core/port_details.h), read from a
// made-up /dev and /sys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/linux_port_facts.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class FakeSystem {
 public:
  FakeSystem() {
    // mkdtemp fills in the six X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/vantrel-port-details-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // A USB serial adapter at 1-1.4 with its tty ttyUSB7, and a built-in port ttyS9.
    fs::create_directories(root_ / "dev/serial/by-path");
    fs::create_directories(root_ / "dev/serial/by-id");
    std::ofstream(root_ / "dev/ttyUSB7");
    std::ofstream(root_ / "dev/ttyS9");
    // The link targets are relative: each resolves from its own folder, two levels up to dev, so
    // the links work under any root.
    fs::create_symlink("../../ttyUSB7", root_ / "dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0");
    fs::create_symlink("../../ttyUSB7", root_ / "dev/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0");
    // The tty sits in the interface folder 1-1.4:1.0 below this USB device folder. The test
    // expects this folder as physical_device and its last name, 1-1.4, as the location.
    const fs::path usb = root_ / "sys/devices/pci0000:00/usb1/1-1/1-1.4";
    fs::create_directories(usb / "1-1.4:1.0/ttyUSB7");
    // Each attribute ends in a newline, as sysfs gives it. The expected values below have none, so
    // the reader must drop it.
    for (const auto& [file, text] : {std::pair{"idVendor", "0403"}, {"idProduct", "6001"}, {"serial", "A10K1234"},
                                     {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}}) {
      std::ofstream(usb / file) << text << "\n";
    }
    fs::create_directories(root_ / "sys/bus/usb-serial/drivers/ftdi_sio");
    // The test expects the driver to be the last name of the folder this link points at.
    fs::create_symlink(root_ / "sys/bus/usb-serial/drivers/ftdi_sio", usb / "1-1.4:1.0/ttyUSB7/driver");
    fs::create_directories(root_ / "sys/devices/platform/serial8250/tty/ttyS9");
    fs::create_directories(root_ / "sys/class/tty/ttyUSB7");
    fs::create_directories(root_ / "sys/class/tty/ttyS9");
    // sys/class/tty/<name>/device is where each port leads into sysfs. For ttyUSB7 it reaches the
    // interface folder; for ttyS9 it reaches the platform device directly.
    fs::create_symlink(usb / "1-1.4:1.0/ttyUSB7", root_ / "sys/class/tty/ttyUSB7/device");
    fs::create_symlink(root_ / "sys/devices/platform/serial8250", root_ / "sys/class/tty/ttyS9/device");
  }
  // remove_all with an error_code reports failure instead of throwing, so the cleanup cannot throw
  // out of the destructor.
  ~FakeSystem() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

// Points every path the facts read at the fake root. The udev data folder is never created, so no
// udev properties exist. The first argument reports ModemManager as not running.
LinuxPortFacts facts_in(const std::string& root) {
  LinuxFactPaths paths;
  paths.dev = root + "/dev";
  paths.sysfs = root + "/sys";
  paths.link_dirs = {root + "/dev/serial/by-path", root + "/dev/serial/by-id"};
  paths.udev_data_dir = root + "/run/udev/data";
  return LinuxPortFacts([] { return false; }, paths);
}

TEST(LinuxPortDetails, UsbDeviceAndStableLinksOfAPortByNameOrByLink) {
  FakeSystem system;
  const std::string root = system.root();
  LinuxPortFacts facts = facts_in(root);
  // The same port is asked for by its bare name and by its by-path link; both must give identical
  // details.
  for (const std::string& port : {std::string("ttyUSB7"), root + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"}) {
    SCOPED_TRACE(port);
    const PortDetails d = facts.details(port);
    EXPECT_EQ(d.device, root + "/dev/ttyUSB7");
    // by-id comes first although link_dirs lists by-path first, so the result does not follow the
    // order of the folders.
    EXPECT_EQ(d.links, (std::vector<std::string>{root + "/dev/serial/by-id/usb-FTDI_FT232R_A10K1234-if00-port0",
                                                 root + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"}));
    ASSERT_TRUE(d.usb);
    EXPECT_EQ(d.usb->vid, "0403");
    EXPECT_EQ(d.usb->pid, "6001");
    EXPECT_EQ(d.usb->serial, "A10K1234");
    EXPECT_EQ(d.usb->manufacturer, "FTDI");
    EXPECT_EQ(d.usb->product, "FT232R USB UART");
    EXPECT_EQ(d.usb->location, "1-1.4");
    EXPECT_EQ(d.usb_id(), "0403:6001");
    EXPECT_EQ(d.driver, "ftdi_sio");
    EXPECT_EQ(d.physical_device, root + "/sys/devices/pci0000:00/usb1/1-1/1-1.4");
  }
  // A port with no USB ancestor has no links, no usb part and an empty usb_id, but it still has
  // its platform folder as physical device.
  const PortDetails builtin = facts.details("ttyS9");
  EXPECT_EQ(builtin.device, root + "/dev/ttyS9");
  EXPECT_TRUE(builtin.links.empty());
  EXPECT_FALSE(builtin.usb);
  EXPECT_EQ(builtin.usb_id(), "");
  EXPECT_EQ(builtin.physical_device, root + "/sys/devices/platform/serial8250");
  // A name with no node under dev gives an empty device, not a failure.
  const PortDetails missing = facts.details("ttyACM3");
  EXPECT_EQ(missing.device, "");
  EXPECT_FALSE(missing.usb);
  EXPECT_TRUE(missing.links.empty());
}

}  // namespace
}  // namespace vantrel
