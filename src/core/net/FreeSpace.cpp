/*
 * Answers, from statvfs figures, whether a write of a given size fits on a volume. downloadFits
 * asks about the volume of an open file and keeps a margin free. installFits asks about the volume
 * under a path that may not exist yet, with no margin. Both answer true when the volume cannot be
 * queried.
 */
#include "core/net/FreeSpace.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

namespace lv {
namespace {

bool fits(const struct statvfs& volume, std::uint64_t bytes, bool keepMargin) {
  // f_frsize is the unit of the block counts; f_bsize takes its place when it reports 0.
  const std::uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  const std::uint64_t available = static_cast<std::uint64_t>(volume.f_bavail) * unit;
  const std::uint64_t size = static_cast<std::uint64_t>(volume.f_blocks) * unit;
  // Five percent of the volume, capped at 1 GiB: a 100 GiB volume keeps 1 GiB, a 10 GiB volume
  // keeps 512 MiB. Dividing before multiplying keeps the product in range.
  const std::uint64_t margin = keepMargin ? std::min(size / 100 * kMarginPercent, kMarginCap) : 0;
  // The first test guards the subtraction, which therefore never wraps around.
  return available >= bytes && available - bytes >= margin;
}

}  // namespace

bool downloadFits(int fd, std::uint64_t bytes) {
  struct statvfs volume{};
  if (::fstatvfs(fd, &volume) != 0) return true;
  return fits(volume, bytes, true);
}

bool installFits(const std::filesystem::path& path, std::uint64_t bytes) {
  std::filesystem::path at = path;
  struct statvfs volume{};
  while (::statvfs(at.c_str(), &volume) != 0) {
    // Climbs to the parent while the path does not exist. Any other error, or reaching a path with
    // no relative part (the root or an empty path), gives up with true.
    if (errno != ENOENT || !at.has_relative_path()) return true;
    at = at.parent_path();
  }
  return fits(volume, bytes, false);
}

bool isDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace lv
