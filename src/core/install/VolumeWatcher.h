#pragma once
#include <filesystem>
#include <functional>

namespace lv {

// What an installation does with disk images, as it happens: the path is the image for
// Attaching, the volume's mount point for Attached and Detached.
enum class VolumeEvent { Attaching, Attached, Detached };
using VolumeWatcher = std::function<void(VolumeEvent, const std::filesystem::path&)>;

}  // namespace lv
