#pragma once
#include <optional>
#include <string>
#include <vector>

namespace lv {

// What `hdiutil attach -plist` printed, once read: whether it listed the image's system
// entities, and the mount point of the last HFS or APFS volume among them.
struct AttachOutput {
  bool listsEntities = false;
  std::optional<std::string> mountPoint;
};

AttachOutput readAttachOutput(const std::string& output);

// What `hdiutil info -plist` printed, once read: the mount points of the volumes attached
// from `image`.
std::vector<std::string> mountPointsOfImage(const std::string& output, const std::string& image);

}  // namespace lv
