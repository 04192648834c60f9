// The Win32 serial adapter's own rules, run under wine: the port list from a
// registry key, the names CreateFile gets, the system's reasons, and ports
// that must not open. Uploads through a real COM port are proven end to end
// by the wine tests of vantrel-cli.exe against the simulated controller.
#include "platform/win32/win32_serial_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantrel {
namespace {

TEST(DevicePath, EveryPortNameGetsTheDeviceNamespace) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "\\\\.\\COM1"},
      {"COM10", "\\\\.\\COM10"},  // reachable only through the device namespace
      {"com255", "\\\\.\\com255"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_path(c.name), c.path) << c.name;
}

TEST(SystemMessage, TheSystemsWordsWithoutTheLineBreak) {
  const std::string text = system_message(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text.find("ile"), std::string::npos) << text;  // "The system cannot find the file", "File not found"
  EXPECT_EQ(system_message(0x2FFFFFFF), "system error 805306367");  // no text for it
}

TEST(DeviceGone, ErrorsOfAVanishedDeviceAndOthers) {
  for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ERROR_GEN_FAILURE,
                      ERROR_DEVICE_NOT_CONNECTED, ERROR_IO_DEVICE, ERROR_NOT_READY}) {
    EXPECT_TRUE(means_device_gone(error)) << error;
  }
  // A busy or slow line is not a gone device.
  for (DWORD error : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_SEM_TIMEOUT}, DWORD{ERROR_INVALID_PARAMETER}, DWORD{ERROR_IO_PENDING}}) {
    EXPECT_FALSE(means_device_gone(error)) << error;
  }
}

// A serial-port map of our own under HKEY_CURRENT_USER, removed afterwards.
class RegistryPortList : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Software\\VantrelTest\\SERIALCOMM";

  void SetUp() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\VantrelTest");
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\VantrelTest");
  }
  void set(const std::string& name, const std::string& data) {
    ASSERT_EQ(RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + 1)),
              ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
};

// Windows enumerates values in the order they were made, wine by name: the
// names below are made in their name order, so both give the same order,
// which is not the order of the port names.
TEST_F(RegistryPortList, ValuesDataInRegistryOrder) {
  set("\\Device\\Serial0", "COM3");
  set("\\Device\\Serial1", "COM1");
  set("\\Device\\Serial2", "COM10");
  EXPECT_EQ(registry_port_names(HKEY_CURRENT_USER, kKey), (std::vector<std::string>{"COM3", "COM1", "COM10"}));
}

TEST_F(RegistryPortList, ValuesThatDoNotFitAreLeftOutTheRestKeepTheirOrder) {
  set("\\Device\\A0", "COM1");
  set("\\Device\\A1", std::string(260, 'X'));                // 261 bytes with the terminator: too long
  const std::string long_name = "\\Device\\A2";
  set(long_name + std::string(260 - long_name.size(), 'N'), "COM7");  // 260 characters and the terminator: too long
  set("\\Device\\A3", std::string(259, 'Y'));                // 260 bytes: fits exactly
  set("\\Device\\A4", "COM2");
  EXPECT_EQ(registry_port_names(HKEY_CURRENT_USER, kKey),
            (std::vector<std::string>{"COM1", std::string(259, 'Y'), "COM2"}));
}

TEST_F(RegistryPortList, NoKeyOrNoValuesIsAnEmptyList) {
  EXPECT_TRUE(registry_port_names(HKEY_CURRENT_USER, kKey).empty());
  EXPECT_TRUE(registry_port_names(HKEY_CURRENT_USER, "Software\\VantrelTest\\Missing").empty());
}

TEST(OpenPort, PortsThatCannotOpenGiveTheSystemsReason) {
  Win32PortProvider provider;
  const OpenResult missing = provider.open_port("COM199");
  EXPECT_EQ(missing.port, nullptr);
  EXPECT_FALSE(missing.reason.empty());
  EXPECT_FALSE(provider.probe_port("COM199"));

  const OpenResult unnamed = provider.open_port("");
  EXPECT_EQ(unnamed.port, nullptr);
  EXPECT_EQ(unnamed.reason, "No port name");
}

TEST(OpenPort, AFileIsNoSerialPort) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vantrel_not_a_port.txt";
  std::ofstream(file) << "not a port";
  Win32PortProvider provider;
  const OpenResult opened = provider.open_port("\\\\?\\" + std::filesystem::absolute(file).string());
  EXPECT_EQ(opened.port, nullptr);
  EXPECT_FALSE(opened.reason.empty());
  // Refused, and closed again: the file can be removed at once.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(file, ec)) << ec.message();
}

}  // namespace
}  // namespace vantrel
