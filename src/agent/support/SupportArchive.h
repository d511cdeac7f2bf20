#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace lv {

// One file of the support archive and the name it goes in under.
struct SupportArchiveEntry {
  std::string name;  // "VMWare/horizon.log"
  std::filesystem::path source;
  bool operator==(const SupportArchiveEntry&) const = default;
};

// "Lumivane.zip": the agent's logs and those of the remote-desktop clients, for support.
class SupportArchive {
 public:
  static constexpr const char* kArchiveName = "Lumivane.zip";

  explicit SupportArchive(std::shared_ptr<const Paths> paths);

  // The files found now, in archive order: the agent's logs, the Horizon and Omnissa
  // Horizon client logs, the Microsoft Remote Desktop logs, the Parallels client log.
  // Files of sub-folders sit directly in their archive folder; a name met twice in one
  // folder is kept as "name 2", "name 3", ...
  std::vector<SupportArchiveEntry> entries() const;

  // Writes the archive into `folder` under a temporary name and renames it into place, so
  // a failure never leaves a half "Lumivane.zip". Nothing on success, else the reason.
  std::optional<std::string> writeInto(const std::filesystem::path& folder) const;

 private:
  // The archive of `files`, written into the open file `fd`; the reason on failure.
  static std::optional<std::string> writeArchive(const std::vector<SupportArchiveEntry>& files, int fd);

  std::shared_ptr<const Paths> paths_;
};

}  // namespace lv
