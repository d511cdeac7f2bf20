#pragma once
#include <filesystem>
#include <ostream>

#include "platform/Paths.h"

namespace lv::updater {

// Exit statuses of InstallUpdate besides the installer's own.
inline constexpr int kInstallUsage = 64;
inline constexpr int kInstallNotTrusted = 65;
inline constexpr int kInstallNoPackage = 66;
inline constexpr int kInstallNoInstaller = 69;
inline constexpr int kInstallNoWorkFolder = 73;

// The root half of an update (InstallUpdate, run through the administrator prompt): the
// package at `package`, in a folder its user can write, is copied once into a folder only
// root can write, that copy's signature is checked, and the installer installs that very
// copy. The installer's output goes to `out`; the result is its exit status, or one of the
// statuses above. Settings are those of the root the tool is installed in.
int installUpdatePackage(const std::filesystem::path& package, const Paths& paths,
                         const std::filesystem::path& updaterBundle, std::ostream& out, std::ostream& err);

// The running executable, and the bundle it lies in (<bundle>/Contents/MacOS/<exe>).
std::filesystem::path ownExecutable();
std::filesystem::path ownBundle();

}  // namespace lv::updater
