#pragma once

namespace lv::uninstaller {

// SHA-256 of the uninstall.sh this build ships, as 64 lowercase hexadecimal digits;
// the build computes it from the very file it copies into the bundle.
extern const char* const kExpectedScriptDigest;

}  // namespace lv::uninstaller
