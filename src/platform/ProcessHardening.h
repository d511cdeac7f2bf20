#pragma once

namespace lv {

// First thing in every client of the root helper (the agent, lvctl): the process
// becomes non-dumpable, so no other process of the same user can trace it or take its
// descriptors, and every descriptor it inherited beyond standard input, output and error
// is closed, so it never writes on a connection somebody else opened. The helper refuses
// a dumpable client.
void hardenClientProcess();

}  // namespace lv
