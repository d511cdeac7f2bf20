// hdiutil's attach report: the mount point of the image's HFS or APFS volume; its info
// report: the volumes attached from one image.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/install/AttachOutput.h"
#include "platform/PropertyList.h"

namespace {

std::string report(const nlohmann::json& value) { return *lv::plist::toXml(value); }

// Builds each hdiutil attach report as JSON and serialises it, then checks which mount point
// readAttachOutput picks, as the last entity whose volume-kind is "hfs" or "apfs" and whose
// mount-point is text.
TEST(AttachOutput, TheLastHfsOrApfsVolumeIsTheMountPoint) {
  using nlohmann::json;
  // listsEntities is expected true only where the report is a dictionary whose system-entities
  // member is an array, even when no entity in it qualifies.
  struct Case {
    const char* name;
    std::string output;
    bool listsEntities;
    std::optional<std::string> mountPoint;
  };
  // A partition entity has neither volume-kind nor mount-point; the walk passes over it rather
  // than stopping.
  const json partition = {{"content-hint", "GUID_partition_scheme"}, {"dev-entry", "/dev/disk4"}};
  // Worked cases: in "last of two", apfs /Volumes/A is replaced by the later hfs /Volumes/B. In
  // "wrong types", the numeric kind, the array mount-point and the bare string "entity" are all
  // skipped, leaving /Volumes/C. A msdos volume qualifies for nothing, so the mount point stays
  // empty while listsEntities stays true.
  const Case cases[] = {
      {"hfs", report({{"system-entities", {partition, {{"volume-kind", "hfs"}, {"mount-point", "/Volumes/A"}}}}}),
       true, "/Volumes/A"},
      {"last of two", report({{"system-entities", {{{"volume-kind", "apfs"}, {"mount-point", "/Volumes/A"}},
                                                   {{"volume-kind", "hfs"}, {"mount-point", "/Volumes/B"}}}}}),
       true, "/Volumes/B"},
      {"other kind", report({{"system-entities", {{{"volume-kind", "msdos"}, {"mount-point", "/Volumes/A"}}}}}), true,
       std::nullopt},
      // Members of another type count as missing, and the entities after them still count.
      {"wrong types", report({{"system-entities", {{{"volume-kind", 7}, {"mount-point", "/Volumes/A"}},
                                                   {{"volume-kind", "hfs"}, {"mount-point", json::array()}},
                                                   "entity",
                                                   {{"volume-kind", "apfs"}, {"mount-point", "/Volumes/C"}}}}}),
       true, "/Volumes/C"},
      {"no entities", report({{"system-entities", "none"}}), false, std::nullopt},
      {"not a dictionary", report(json::array({1})), false, std::nullopt},
      {"not a property list", "hdiutil: attach failed - no mountable file systems", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing case in gtest's output, since all cases share one loop.
    SCOPED_TRACE(c.name);
    const auto read = lv::readAttachOutput(c.output);
    EXPECT_EQ(read.listsEntities, c.listsEntities);
    EXPECT_EQ(read.mountPoint, c.mountPoint);
  }
}

// mountPointsOfImage reads an hdiutil info report and gathers, in report order, the text
// mount-points of entities under every image whose image-path equals the asked path exactly.
TEST(AttachOutput, InfoListsTheVolumesOfTheImageAsked) {
  using nlohmann::json;
  // Unlike the attach report, info needs no volume-kind: B's entity and A's second entry carry
  // only a mount-point and still count.
  const json volume = {{"mount-point", "/Volumes/A"}, {"volume-kind", "apfs"}};
  // Trace for A.dmg: the first entry gives /Volumes/A after its dev-entry entity is skipped. The
  // entry whose entities are "none" gives nothing. The last entry gives "/Volumes/A 1". The
  // image-path of 7 and the bare string "image" are skipped even though the former holds an APFS
  // volume.
  const std::string info = report({{"images",
                                    {{{"image-path", "/var/x/A.dmg"}, {"system-entities", {{{"dev-entry", "/dev/disk4"}}, volume}}},
                                     {{"image-path", "/var/x/B.dmg"},
                                      {"system-entities", {{{"mount-point", "/Volumes/B"}}}}},
                                     {{"image-path", 7}, {"system-entities", {volume}}},
                                     "image",
                                     {{"image-path", "/var/x/A.dmg"}, {"system-entities", "none"}},
                                     {{"image-path", "/var/x/A.dmg"},
                                      {"system-entities", {{{"mount-point", "/Volumes/A 1"}}}}}}}});
  EXPECT_EQ(lv::mountPointsOfImage(info, "/var/x/A.dmg"), (std::vector<std::string>{"/Volumes/A", "/Volumes/A 1"}));
  EXPECT_EQ(lv::mountPointsOfImage(info, "/var/x/C.dmg"), std::vector<std::string>{});
  // Text that is not a property list yields an empty list rather than a failure.
  EXPECT_EQ(lv::mountPointsOfImage("hdiutil: info failed", "/var/x/A.dmg"), std::vector<std::string>{});
  EXPECT_EQ(lv::mountPointsOfImage(report({{"images", "none"}}), "/var/x/A.dmg"), std::vector<std::string>{});
}

}  // namespace
