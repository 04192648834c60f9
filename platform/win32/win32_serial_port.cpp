#include "platform/win32/win32_serial_port.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel {
namespace {

constexpr DWORD kDrainPollMs = 2;                    // milliseconds between looks at the output queue
constexpr std::uint32_t kTransmitterSlackChars = 64;  // characters the UART may hold after the queue is empty
constexpr std::uint32_t kBitsPerChar = 10;           // start bit, 8 data bits, stop bit
constexpr DWORD kRegistryBufferSize = 260;           // characters of a value's name, bytes of its data

// The port's control block: speed and character format only; flow control
// and the special characters stay as the driver has them.
bool apply_line(HANDLE handle, std::uint32_t baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return false;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  return SetCommState(handle, &dcb) != 0;
}

// Waits, at most kDrainTimeoutMs, until what was written has left: the
// driver's output queue, then the characters the transmitter may hold.
void drain_output(HANDLE handle, std::uint32_t baud) {
  const ULONGLONG start = GetTickCount64();
  const auto elapsed = [start] { return static_cast<DWORD>(GetTickCount64() - start); };
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status) || status.cbOutQue == 0) break;
    if (elapsed() >= kDrainTimeoutMs) {
      PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
      return;
    }
    Sleep(kDrainPollMs);
  }
  if (baud > 0 && elapsed() < kDrainTimeoutMs) {
    const DWORD slack_ms = static_cast<DWORD>(kTransmitterSlackChars * kBitsPerChar * 1000 / baud + 1);
    Sleep(std::min(slack_ms, kDrainTimeoutMs - elapsed()));
  }
}

// Closes handed to a thread of their own: reported to their loop
// (g_unreported, read on the loops' threads) and with their handle still
// open (g_handles_open, waited for before the process ends).
std::atomic<int> g_unreported{0};
std::mutex g_handles_mutex;
std::condition_variable g_handles_closed;
int g_handles_open = 0;

}  // namespace

int ports_closing_in_background() { return g_unreported.load(); }

void wait_for_background_closes() {
  std::unique_lock<std::mutex> lock(g_handles_mutex);
  g_handles_closed.wait(lock, [] { return g_handles_open == 0; });
}

std::string device_path(const std::string& name) {
  if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0) return name;
  return "\\\\.\\" + name;
}

std::string system_message(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message.assign(text, length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

bool means_device_gone(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:         // a removed USB adapter's handle
    case ERROR_BAD_COMMAND:           // the driver no longer knows the device
    case ERROR_OPERATION_ABORTED:     // the driver cancelled the call as the device left
    case ERROR_GEN_FAILURE:           // the device does not function
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_IO_DEVICE:             // the device failed
    case ERROR_NOT_READY:             // hang-up: what wine reports once a terminal's other end has closed
    case ERROR_INVALID_HANDLE:
      return true;
    default:
      return false;
  }
}

Win32SerialPort::Win32SerialPort(HANDLE handle, std::shared_ptr<LoopInbox> report_to)
    : handle_(handle), report_to_(std::move(report_to)) {}

Win32SerialPort::~Win32SerialPort() {
  // Only our own output is waited for: a port that was only looked at, or
  // whose device has gone, closes at once.
  const bool wait = wrote_ && failure_.empty();
  if (wait && report_to_ && close_in_background()) return;
  if (wait) drain_output(handle_, baud_);
  CloseHandle(handle_);
}

bool Win32SerialPort::close_in_background() {
  {
    const std::lock_guard<std::mutex> lock(g_handles_mutex);
    ++g_handles_open;
  }
  ++g_unreported;
  try {
    std::thread([handle = handle_, baud = baud_, inbox = report_to_, closed = closed_] {
      drain_output(handle, baud);
      CloseHandle(handle);
      // Run by the loop, never here: the owner may be in the middle of a step.
      inbox->post([closed] {
        --g_unreported;
        if (closed) closed();
      });
      {
        const std::lock_guard<std::mutex> lock(g_handles_mutex);
        --g_handles_open;
      }
      g_handles_closed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the port closes here after all.
    {
      const std::lock_guard<std::mutex> lock(g_handles_mutex);
      --g_handles_open;
    }
    --g_unreported;
    return false;
  }
  closed_ = nullptr;  // the closing thread reports it
  return true;
}

void Win32SerialPort::note_error(DWORD error) {
  if (failure_.empty() && means_device_gone(error)) failure_ = system_message(error);
}

void Win32SerialPort::set_line(std::uint32_t baud) {
  if (!failure_.empty()) return;
  if (apply_line(handle_, baud)) {
    baud_ = baud;
  } else {
    note_error(GetLastError());
  }
}

IoResult Win32SerialPort::write_bytes(const std::uint8_t* data, std::size_t count) {
  if (!failure_.empty()) return IoResult{false, 0};
  DWORD written = 0;
  const BOOL ok = WriteFile(handle_, data, static_cast<DWORD>(count), &written, nullptr);
  if (written > 0) wrote_ = true;
  if (!ok) {
    note_error(GetLastError());
    PurgeComm(handle_, PURGE_TXCLEAR);
    return IoResult{false, written};
  }
  if (written < count) {
    // The write time-out ran out: whatever did not go out is dropped, the
    // caller sends the whole frame again.
    PurgeComm(handle_, PURGE_TXCLEAR);
  }
  return IoResult{true, written};
}

std::size_t Win32SerialPort::bytes_waiting() {
  if (!failure_.empty()) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle_, &errors, &status)) {
    note_error(GetLastError());
    return 0;
  }
  return status.cbInQue;
}

IoResult Win32SerialPort::read_bytes(std::uint8_t* buffer, std::size_t count) {
  if (!failure_.empty()) return IoResult{false, 0};
  DWORD read = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &read, nullptr)) {
    note_error(GetLastError());
    return IoResult{false, read};
  }
  return IoResult{true, read};
}

void Win32SerialPort::discard_input() {
  if (!failure_.empty()) return;
  if (!PurgeComm(handle_, PURGE_RXCLEAR)) note_error(GetLastError());
}

std::vector<std::string> registry_port_names(HKEY root, const char* subkey) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  DWORD count = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                       nullptr, nullptr) == ERROR_SUCCESS) {
    for (DWORD i = 0; i < count; ++i) {
      char value_name[kRegistryBufferSize];
      BYTE data[kRegistryBufferSize] = {};
      DWORD name_size = kRegistryBufferSize;
      DWORD data_size = kRegistryBufferSize;
      // A value that does not fit (ERROR_MORE_DATA) is left out; the others
      // keep their order.
      if (RegEnumValueA(key, i, value_name, &name_size, nullptr, nullptr, data, &data_size) == ERROR_SUCCESS) {
        const char* text = reinterpret_cast<const char*>(data);
        names.emplace_back(text, strnlen(text, kRegistryBufferSize));
      }
    }
  }
  RegCloseKey(key);
  return names;
}

std::vector<std::string> Win32PortProvider::list_serial_ports() {
  return registry_port_names(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

OpenResult Win32PortProvider::open_port(const std::string& name) {
  if (name.empty()) return OpenResult{nullptr, "No port name"};
  // Exclusive: no sharing, so a second program cannot open the port as well.
  HANDLE handle = CreateFileA(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return OpenResult{nullptr, system_message(error), error};
  }

  // Reads return at once with what has arrived; a write gives up after
  // kWriteTimeoutMs, so that a stalled line cannot hold the program.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  // A device that is not a serial port (a file, NUL) fails here.
  if (!apply_line(handle, kOpenBaud) || !SetCommTimeouts(handle, &timeouts)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return OpenResult{nullptr, system_message(error), error};
  }
  // Bytes queued before the open (a boot banner, an earlier session's
  // leftovers) are not the controller's answer to anything we send.
  PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
  // A close in the background reports to the loop of the thread that opens
  // the port.
  std::shared_ptr<LoopInbox> report_to = closing_ == PortClosing::Background ? this_thread_inbox() : nullptr;
  return OpenResult{std::make_unique<Win32SerialPort>(handle, std::move(report_to)), {}};
}

bool Win32PortProvider::probe_port(const std::string& name) { return open_port(name).port != nullptr; }

}  // namespace vantrel
