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
  read.listsEntities = true;
  for (const auto& entity : *entities) {
    const auto kind = json::stringMember(entity, "volume-kind");
    const auto point = json::stringMember(entity, "mount-point");
    if ((kind == "hfs" || kind == "apfs") && point) read.mountPoint = point;
  }
  return read;
}

}  // namespace lv
