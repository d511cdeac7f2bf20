/*
 * Reads the property-list output of hdiutil by parsing it with plist::parse and walking its arrays
 * of system entities as JSON. readAttachOutput picks the mount point out of an attach, and
 * mountPointsOfImage collects the mount points of one image from an info listing. Output that does
 * not parse, or lacks the expected arrays, gives empty results rather than an error.
 */
#include "core/install/AttachOutput.h"

#include "core/wire/JsonAccess.h"
#include "platform/PropertyList.h"

namespace lv {

AttachOutput readAttachOutput(const std::string& output) {
  AttachOutput read;
  const auto parsed = plist::parse(output);
  if (!parsed || !parsed->is_object()) return read;
  const auto entities = parsed->find("system-entities");
  if (entities == parsed->end() || !entities->is_array()) return read;
  // Set as soon as the array exists, even when it is empty or none of its entities is mounted.
  read.listsEntities = true;
  for (const auto& entity : *entities) {
    const auto kind = json::stringMember(entity, "volume-kind");
    const auto point = json::stringMember(entity, "mount-point");
    // A later HFS or APFS entity with a mount point overrides an earlier one.
    if ((kind == "hfs" || kind == "apfs") && point) read.mountPoint = point;
  }
  return read;
}

std::vector<std::string> mountPointsOfImage(const std::string& output, const std::string& image) {
  std::vector<std::string> points;
  const auto parsed = plist::parse(output);
  if (!parsed || !parsed->is_object()) return points;
  const auto images = parsed->find("images");
  if (images == parsed->end() || !images->is_array()) return points;
  for (const auto& attached : *images) {
    // Image paths are compared as exact strings.
    if (json::stringMember(attached, "image-path") != image) continue;
    const auto entities = attached.find("system-entities");
    if (entities == attached.end() || !entities->is_array()) continue;
    // Any entity with a mount point counts, whatever its volume kind.
    for (const auto& entity : *entities)
      if (const auto point = json::stringMember(entity, "mount-point")) points.push_back(*point);
  }
  return points;
}

}  // namespace lv
