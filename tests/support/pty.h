// A pseudo-terminal of the test's own (Linux): its slave side is a real
// character device under /dev/pts; its master side stays with the test.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace vantrel::test {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = ::ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  // The slave's path, /dev/pts/N; empty when none could be had.
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // N of /dev/pts/N.
  std::string index() const { return path_.substr(path_.rfind('/') + 1); }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace vantrel::test
