#pragma once

namespace lv {

// Copies everything from the open file `from` (from its current offset) to the open file
// `to`, inside the kernel where the file systems allow it, else through a buffer. False
// on a read or write error (errno tells).
bool copyFileData(int from, int to);

}  // namespace lv
