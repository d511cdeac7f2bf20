#pragma once
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace lv::test {

// The real helper daemon on a temporary socket under a temporary root. The lvctl tool of
// this build and the running test program are allowed clients.
class HelperProcess {
 public:
  explicit HelperProcess(const TempRoot& root, std::map<std::string, std::string> environment = {},
                         std::vector<std::filesystem::path> extraClients = {});
  ~HelperProcess();
  void start();  // returns once the socket accepts connections
  void kill();   // SIGKILL, reaped
  int terminate();  // SIGTERM; the exit status
  const std::filesystem::path& socket() const { return socket_; }
  pid_t pid() const { return pid_; }
  std::string log() const;     // standard error
  std::string output() const;  // standard output

 private:
  const TempRoot& root_;
  std::map<std::string, std::string> environment_;
  std::vector<std::filesystem::path> clients_;
  std::filesystem::path socket_, logFile_, outFile_;
  pid_t pid_ = -1;
};

std::filesystem::path lvctlProgram();
std::filesystem::path thisProgram();

}  // namespace lv::test
