// What the system's tools print, once parsed: hdiutil's attach and info reports (the mount
// points of an image's volumes) and system_profiler's hardware reports (whether a graphics processor
// is external). Both are property lists; the input is one, read by both readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "agent/validation/HardwareInfo.h"
#include "core/install/AttachOutput.h"

namespace {

const std::vector<std::string> kWords = {
    "system-entities", "volume-kind", "mount-point", "hfs", "apfs", "content-hint", "dev-entry",
    "/Volumes/Client", "_items", "_dataType", "SPDisplaysDataType", "spdisplays_device-id",
    "sppci_device_type", "spdisplays_gpu", "sppci_bus", "spdisplays_builtin", "sppci_pci_device",
    "spdisplays_pcie_device", "physical_drive", "images", "image-path", "/var/A.dmg"};

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto attached = lv::readAttachOutput(input);
  // A mount point only comes from a listing of entities.
  if (attached.mountPoint) LV_FUZZ_CHECK(attached.listsEntities);
  (void)lv::mountPointsOfImage(input, "/var/A.dmg");
  if (const auto reports = lv::plist::parse(input)) {
    const bool external = lv::reportsExternalGpu(*reports);
    if (!reports->is_array()) LV_FUZZ_CHECK(!external);
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return lv::fuzz::mutate(data, size, maxSize, seed, [](const std::string& input, unsigned s) {
    return lv::fuzz::mutatePlist(input, s, kWords);
  });
}
