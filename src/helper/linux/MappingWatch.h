#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/helper/HelperProtocol.h"

namespace lv::helper {

// The kernel's record of every executable mapping made on this machine: one perf event
// per processor that records each mmap or mprotect that leaves code executable (an exec
// maps the new program, so it is recorded too), with the process that made it. The kernel
// writes a record before the call returns, so a process that mapped code and then sent a
// message has its record here by the time the message is read.
//
// A process with no record since its mappings were last checked has mapped no new code.
// Reading the records costs no system call; reading /proc/<pid>/maps of a process with
// hundreds of mappings costs hundreds of microseconds.
class MappingWatch {
 public:
  // Nothing when the kernel does not offer it here (no perf events, a processor that
  // cannot be watched, such as one offline now); the caller then reads the mappings each
  // time. A processor taken offline and back while the helper runs is not looked at again.
  static std::unique_ptr<MappingWatch> open();
  ~MappingWatch();
  MappingWatch(const MappingWatch&) = delete;
  MappingWatch& operator=(const MappingWatch&) = delete;

  struct Changes {
    bool any = false;           // records may have been lost: every process may have changed
    std::vector<pid_t> processes;  // processes that mapped code since the last call
  };
  // What was recorded since the last call. Not thread-safe: the caller serialises it.
  Changes drain();

 private:
  struct Ring {
    helper_protocol::FileDescriptor event;
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
  };
  MappingWatch() = default;
  std::vector<Ring> rings_;
};

}  // namespace lv::helper
