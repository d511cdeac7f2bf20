/*
 * Makes the process non-dumpable and closes every file descriptor above standard error.
 */
#include "platform/ProcessHardening.h"

#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lv {

void hardenClientProcess() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
}

}  // namespace lv
