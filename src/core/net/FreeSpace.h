#pragma once
#include <cstdint>
#include <filesystem>

namespace lv {

// What a download or an installation that cannot fit reports, for the log and the user.
inline constexpr const char* kDiskFullText = "The disk is full: there is not enough free space for this download.";
inline constexpr const char* kInstallDiskFullText = "The disk is full: there is not enough free space to install this.";

// Free space left on a volume after a download, never less than this share of the
// volume, capped at kMarginCap.
inline constexpr std::uint64_t kMarginPercent = 5;
inline constexpr std::uint64_t kMarginCap = 1ull << 30;

// Whether `bytes` more can be written to the volume that holds the open file `fd` and still
// leave min(5 % of the volume, 1 GiB) free. True when the volume cannot be asked: the writes
// themselves then tell.
bool downloadFits(int fd, std::uint64_t bytes);

// Whether `bytes` more fit on the volume that holds `path` (the nearest existing folder
// above it when it does not exist yet). True when the volume cannot be asked.
bool installFits(const std::filesystem::path& path, std::uint64_t bytes);

// Whether an errno means the volume is full (or the user's share of it is).
bool isDiskFull(int error);

}  // namespace lv
