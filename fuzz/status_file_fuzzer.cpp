// The deployment status file in the console user's temporary folder: its bytes are the
// user's to write. The input is put in place as the file and read the way the agent's
// trackers and the helper read it (StatusFile::read, the record's readers); what was read
// is written back and read again, as the helper's next status write would leave it.
#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/install/StatusFile.h"
#include "platform/ConsoleUser.h"
#include "platform/Paths.h"

namespace {

using nlohmann::json;

const std::vector<std::string> kWords = {"status", "installCompleted", "installFailed", "downloadFailed",
                                         "downloadCompleted", "reason", "eula", "description", "filePath",
                                         "/tmp/lumivane-root/image.dmg", "$data"};

struct Place {
  std::shared_ptr<lv::Paths> paths;
  std::string path;
};

const Place& place() {
  static const Place p = [] {
    const passwd* me = ::getpwuid(::geteuid());
    LV_FUZZ_CHECK(me != nullptr);
    auto paths = std::make_shared<lv::Paths>(lv::fuzz::scratchFolder(),
                                             std::make_shared<lv::FixedConsoleUser>(std::string(me->pw_name)));
    const auto file = lv::StatusFile::agentPath(*paths);
    LV_FUZZ_CHECK(file.has_value());
    return Place{paths, file->string()};
  }();
  return p;
}

void readRecord(const json& record) {
  LV_FUZZ_CHECK(record.is_object());
  (void)lv::status::statusOf(record);
  (void)lv::status::descriptionOf(record);
  const auto image = lv::status::licensedImagePath(record);
  // A record that names no image is the licence of none.
  if (!image) LV_FUZZ_CHECK(!lv::status::isLicenceRecordFor(record, ""));
  (void)lv::status::isLicenceRecordFor(record, "/tmp/lumivane-root/image.dmg");
}

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto& where = place();
  lv::fuzz::writeFile(where.path, input);
  const auto file = lv::StatusFile::open(*where.paths, where.path);
  LV_FUZZ_CHECK(file.has_value());
  const auto record = file->read();
  LV_FUZZ_CHECK(record.has_value() == lv::StatusFile::parse(input).has_value());
  if (!record) return 0;
  readRecord(*record);
  // The helper rewrites the file whole; what it wrote reads back as what it holds.
  if (file->write(*record)) {
    const auto again = file->read();
    LV_FUZZ_CHECK(again.has_value());
    readRecord(*again);
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return lv::fuzz::mutate(data, size, maxSize, seed, [](const std::string& input, unsigned s) {
    return lv::fuzz::mutatePlist(input, s, kWords);
  });
}
