#pragma once
#include <sys/types.h>

#include <cstddef>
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
  struct Options {
    std::map<std::string, std::string> environment;
    std::vector<std::filesystem::path> extraClients;
    bool systemRoot = false;  // serve "/" (the socket and logs stay under the temporary root)
    std::string addressSpaceLimit;  // started under `prlimit --as=` this many bytes
  };
  explicit HelperProcess(const TempRoot& root, std::map<std::string, std::string> environment = {},
                         std::vector<std::filesystem::path> extraClients = {});
  HelperProcess(const TempRoot& root, Options options);
  ~HelperProcess();
  void start();  // again after kill() or terminate(); returns once the socket accepts connections
  void kill();   // SIGKILL, reaped
  int terminate();  // SIGTERM; the exit status
  const std::filesystem::path& socket() const { return socket_; }
  // The root the helper serves, which its clients must state.
  std::filesystem::path servedRoot() const;
  pid_t pid() const { return pid_; }
  std::string log() const;     // standard error
  std::string output() const;  // standard output
  // The most memory the helper has held so far (VmHWM), in bytes.
  std::size_t peakMemory() const;

 private:
  const TempRoot& root_;
  Options options_;
  std::filesystem::path socket_, logFile_, outFile_;
  pid_t pid_ = -1;
};

std::filesystem::path lvctlProgram();
std::filesystem::path thisProgram();

}  // namespace lv::test
