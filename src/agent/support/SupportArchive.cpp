/*
 * Gathers the agent's log files and those of the remote-desktop clients into a list of archive
 * entries, then writes them as a zip. entries() walks three log folders under the user's Library,
 * then scans the home folder for Microsoft logs, and finally checks one Parallels log. Each
 * folder's files go through an ArchiveFolder, which numbers repeated names. writeInto takes that
 * list, creates a new temporary file in the destination folder, streams the entries through
 * ZipWriter and renames the result to kArchiveName. Once the temporary file exists, any failure
 * removes it.
 */
#include "agent/support/SupportArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "agent/support/ZipWriter.h"
#include "core/log/Log.h"
#include "platform/DirectoryWalk.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// A new, empty file beside the archive's place, made with the mode the user's umask
// gives, as any file they make: the archive keeps it.
std::optional<fs::path> newTemporaryFile(const fs::path& folder, std::string& reason) {
  std::random_device random;
  // Up to 100 random suffixes are tried. Only a name clash (EEXIST) earns another try; any other
  // open error stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const fs::path candidate = folder / (std::string(".Lumivane.zip.") + suffix);
    // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW refuses a symbolic
    // link at that name, so a returned path is always a file this call created.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Falling out of the loop keeps errno from the last failed open; after 100 clashes the reason
    // is strerror(EEXIST).
    if (errno != EEXIST) break;
  }
  reason = std::strerror(errno);
  return std::nullopt;
}

bool isRegularFile(const fs::path& path) {
  // lstat rather than stat means a symbolic link to a file does not count as a regular file.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every regular file below `top`, at any depth, links not followed: the folder's own files
// first, so that they keep their names when a sub-folder holds the same name again.
std::vector<fs::path> filesBelow(const fs::path& top) {
  std::vector<fs::path> files;
  walkDirectory(
      top,
      [&](const DirectoryEntry& entry) {
        // Every entry returns Descend, so the whole tree is visited; only entries that lstat sees
        // as regular files are collected.
        if (entry.isDirectory) return WalkStep::Descend;
        auto path = entry.path();
        if (isRegularFile(path)) files.push_back(std::move(path));
        return WalkStep::Descend;
      },
      [](const fs::path& folder, int error) {
        LV_LOG_WARN("Support data: {} could not be read: {}", folder.string(), std::strerror(error));
      });
  // depth counts path components. For example, top/a.log has one fewer than top/sub/a.log, so it
  // sorts first and gets the plain name, while the deeper file becomes "a 2.log".
  auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
    const auto da = depth(a), db = depth(b);
    return da != db ? da < db : a < b;
  });
  return files;
}

// Files directly in the home folder named "com.microsoft*.log".
std::vector<fs::path> remoteDesktopLogs(const fs::path& home) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads never throw; a missing or unreadable home folder just ends the loop
  // with what was found so far.
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.filename().string().starts_with("com.microsoft") && path.extension() == ".log" && isRegularFile(path))
      files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One archive folder; unzipping keeps one file per name, so a repeated name gets a number.
class ArchiveFolder {
 public:
  ArchiveFolder(std::string folder, std::vector<SupportArchiveEntry>& out) : folder_(std::move(folder)), out_(out) {}

  void add(const fs::path& source) {
    const fs::path name = source.filename();
    std::string candidate = name.string();
    // Worked example: if "a.log" is taken, the loop tries "a 2.log", then "a 3.log", and so on.
    // Stem and extension split at the last dot, so a second "x.tar.gz" becomes "x.tar 2.gz".
    for (int n = 2; used_.contains(candidate); ++n)
      candidate = name.stem().string() + " " + std::to_string(n) + name.extension().string();
    used_.insert(candidate);
    // out_ refers to the caller's vector, so an ArchiveFolder must not outlive that vector.
    out_.push_back({folder_ + "/" + candidate, source});
  }

 private:
  std::string folder_;
  std::vector<SupportArchiveEntry>& out_;
  std::set<std::string> used_;
};

}  // namespace

SupportArchive::SupportArchive(std::shared_ptr<const Paths> paths) : paths_(std::move(paths)) {}

std::vector<SupportArchiveEntry> SupportArchive::entries() const {
  std::vector<SupportArchiveEntry> entries;
  const auto library = paths_->userLibrary();
  const auto home = paths_->userHome();
  // Without either location the list stays empty, and writeInto then writes an archive with no
  // entries.
  if (!library || !home) return entries;

  const std::pair<const char*, fs::path> folders[] = {
      {"Lumivane Client", *library / "Logs/Lumivane"},
      {"VMWare", *library / "Logs/VMware Horizon Client"},
      {"Omnissa", *library / "Logs/Omnissa Horizon Client"},
  };
  for (const auto& [folder, source] : folders) {
    // A new ArchiveFolder per source means the numbering of repeated names restarts in each
    // archive folder.
    ArchiveFolder archiveFolder(folder, entries);
    for (const auto& file : filesBelow(source)) archiveFolder.add(file);
  }
  ArchiveFolder remoteDesktop("Remote Desktop", entries);
  for (const auto& file : remoteDesktopLogs(*home)) remoteDesktop.add(file);
  const fs::path parallels = *library / "Containers/com.2X.Client.Mac/Data/ParallelsClient.log";
  // This file is added without an ArchiveFolder because it is the only file in its archive folder.
  if (isRegularFile(parallels)) entries.push_back({"Parallels/ParallelsClient.log", parallels});
  return entries;
}

std::optional<std::string> SupportArchive::writeInto(const fs::path& folder) const {
  const auto files = entries();
  std::string reason;
  const auto made = newTemporaryFile(folder, reason);
  if (!made) return reason;
  const fs::path temporary = *made;
  // Removes the temporary file, ignoring any removal error, and hands back the reason.
  auto fail = [&](const std::string& reason) {
    std::error_code ec;
    fs::remove(temporary, ec);
    return std::optional<std::string>(reason);
  };

  std::string error;
  auto zip = ZipWriter::create(temporary, error);
  if (!zip) return fail(error);
  for (const auto& entry : files) {
    // Only ArchiveFailed aborts the archive; a SourceFailed file is logged and skipped.
    switch (zip->addFile(entry.name, entry.source, error)) {
      case ZipWriter::Added::Whole: break;
      // A log that went away or cannot be read is left out; the rest still helps.
      case ZipWriter::Added::SourceFailed:
        LV_LOG_WARN("Support data: {} not added whole: {}", entry.source.string(), error);
        break;
      case ZipWriter::Added::ArchiveFailed: return fail(error);
    }
  }
  if (!zip->close(error)) return fail(error);
  std::error_code ec;
  // The temporary file sits in the destination folder, so the rename stays on one file system and
  // replaces any existing "Lumivane.zip" there.
  fs::rename(temporary, folder / kArchiveName, ec);
  if (ec) return fail(ec.message());
  return std::nullopt;
}

}  // namespace lv
