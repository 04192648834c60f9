#include "cli/cli.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// The arguments as UTF-8, like every other text in the program: the narrow
// argv of a Windows program is in the ANSI code page, which cannot hold every
// folder or file name. The console is told to show UTF-8 for the same reason.
int main() {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return vantrel::cli::kExitUnexpected;
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 0 ? static_cast<std::size_t>(bytes) : 1u, '\0');
    if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
    arg.resize(arg.size() - 1);  // the terminator
    args.push_back(std::move(arg));
  }
  ::LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::SetConsoleOutputCP(CP_UTF8);
  return vantrel::cli::run(count, argv.data());
}
#else
int main(int argc, char** argv) { return vantrel::cli::run(argc, argv); }
#endif
