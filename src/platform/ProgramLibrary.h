#pragma once
#include <string>

namespace lv {

// Runs a program whose code lies in a library beside its small executable: the library
// (and everything it links: the front end, network and crypto libraries) is loaded only
// now, after the executable has checked its environment, so none of their initialisers
// runs with a variable the check dropped, and starting again costs only the small
// executable. The library `name` lies in the bundle's Frameworks folder
// (Linux: "Contents/Frameworks/lib<name>.so"), found from the running executable, never
// through a search path. Returns the entry's result, or 1 when the library or its entry
// `int entry(int, char**)` cannot be loaded (said on standard error).
int runProgramLibrary(const std::string& name, const char* entry, int argc, char** argv);

}  // namespace lv
