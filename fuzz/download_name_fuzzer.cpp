// The file name a download URL from a portal request gives: the agent and the helper save
// the download under it, so it must never leave the folder it is saved in.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/net/DownloadFileName.h"

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  for (const auto& text : {url, "https://hub.example/files/" + url, "http://hub.example/" + url + "?a=/b#/c"}) {
    const auto name = lv::downloadFileName(text);
    if (!name) continue;
    LV_FUZZ_CHECK(lv::isPlainFileName(*name));
    LV_FUZZ_CHECK(name->size() <= NAME_MAX);
    LV_FUZZ_CHECK(lv::fuzz::scratchFolder() / *name == (lv::fuzz::scratchFolder() / *name).lexically_normal());
  }
  return 0;
}
