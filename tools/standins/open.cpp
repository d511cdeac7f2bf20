// Stand-in for the system's open tool: records what it was asked to open instead of
// starting an application, so tests and the demo can see each URL and document.
//   LUMIVANE_OPEN_LOG  a file to which each argument is appended as one line
// Exits 0 when every argument was recorded, 1 when there was nothing to open or the record
// could not be written.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "core/config/Settings.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << "usage: open URL|FILE ...\n"
                 "Records each argument as a line of $LUMIVANE_OPEN_LOG.\n";
    return 0;
  }
  if (argc < 2) {
    std::cerr << "Usage: open [-e] [-t] [-f] [-W] [-R] [-n] [-g] [-h] [-s <partial SDK name>][-b <bundle identifier>] "
                 "[-a <application>] [-u URL] [filenames] [--args arguments]\n";
    return 1;
  }
  const std::string log = lv::setting("LUMIVANE_OPEN_LOG", "");
  if (log.empty()) return 0;
  std::ofstream out(log, std::ios::app);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  out.flush();
  return out ? 0 : 1;
}
