// Disk images: attaching and detaching with hdiutil, installing what a volume holds, and
// converting an image whose licence agreement the user has accepted.
#include <system_error>

#include "core/log/Log.h"
#include "core/install/AttachOutput.h"
#include "core/install/ComServiceInstaller.h"
#include "core/install/StatusFile.h"
#include "core/wire/Utf8.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// True for an empty string as well as for one holding only spaces, tabs and line breaks.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Attach, install, then detach: the detach runs whatever the install returned. An attach failure
// alerts the delegate here.
bool ComServiceInstaller::installApplicationFromDiskImage(const fs::path& image) {
  if (logsInfo()) LV_LOG_INFO("Attaching an image: {} ...", image.string());
  const auto mountPoint = attachImage(image);
  if (!mountPoint) {
    alertDeployError("Failed to attach image.");
    return false;
  }
  if (logsInfo()) LV_LOG_INFO("Installing applications from the attached image...");
  const bool result = installApplicationsFromLocation(*mountPoint);
  if (logsInfo()) LV_LOG_INFO("Detaching the image from the location: {}", mountPoint->string());
  detachImage(*mountPoint);
  return result;
}

// A failed attach of an image with a licence agreement prints the agreement: it is recorded
// for the agent to show. Other failures print nothing, and recording an empty agreement
// would only put an empty window in front of the user.
void ComServiceInstaller::recordLicenceAgreement(const std::string& attachOutput, const fs::path& image) {
  // Nothing is recorded without an output path, or when the output is not UTF-8 or is blank.
  // StatusFile::open then refuses any path but the console user's status file.
  if (!outputFilePath || !isUtf8(attachOutput) || blank(attachOutput)) return;
  auto statusFile = StatusFile::open(paths(), outputFilePath->string());
  nlohmann::json record = {{"status", "installFailed"},
                            {"reason", "eula"},
                            {"description", attachOutput},
                            {"filePath", image.string()}};
  // update() overwrites same-named members, so a stamp holding status, reason, description or
  // filePath replaces the values set above.
  if (outputFileStamp.is_object()) record.update(outputFileStamp);
  if (!statusFile || !statusFile->write(record))
    LV_LOG_ERROR("Failed to write status to file: {}", outputFilePath->string());
}

std::optional<fs::path> ComServiceInstaller::attachImage(const fs::path& image) {
  // Attaching is announced before hdiutil runs, with the image path. Attached follows only once a
  // mount point is known.
  if (volumeWatcher) volumeWatcher(VolumeEvent::Attaching, image);
  // -plist asks for a property list that readAttachOutput parses, and -nobrowse keeps the volume
  // out of the Finder.
  const auto task = runTask(hdiutil(), {"attach", image.string(), "-plist", "-nobrowse"});
  if (task.status != 0) {
    if (logsErrors()) LV_LOG_ERROR("Failed to attach Application's disk image: {}.", image.string());
    recordLicenceAgreement(task.output, image);
    return std::nullopt;
  }
  const auto output = readAttachOutput(task.output);
  if (logsInfo()) LV_LOG_INFO("Parsing output to find mount location...");
  // A zero exit status is not enough: output without system entities, or with no mount point among
  // them, still yields nothing.
  if (!output.listsEntities) {
    if (logsErrors()) LV_LOG_ERROR("Failed to parse hdiutil's output - no system entities.");
    return std::nullopt;
  }
  std::optional<fs::path> mountPoint;
  if (output.mountPoint) mountPoint = *output.mountPoint;
  if (!mountPoint) {
    if (logsErrors()) LV_LOG_ERROR("Failed to retreive mount location.");
    return std::nullopt;
  }
  if (logsInfo()) LV_LOG_INFO("Mount location is: {}", mountPoint->string());
  if (volumeWatcher) volumeWatcher(VolumeEvent::Attached, *mountPoint);
  return mountPoint;
}

void ComServiceInstaller::detachImage(const fs::path& mountPoint) {
  const auto task = runTask(hdiutil(), {"detach", mountPoint.string()});
  if (task.status != 0) {
    if (logsErrors())
      LV_LOG_ERROR("Failed to detach an image at mount location: {}. Exit code is: {}", mountPoint.string(),
                   task.status);
  } else {
    if (logsInfo()) LV_LOG_INFO("Detached an image at mount location: {}", mountPoint.string());
    // Detached is announced only after a successful detach, so a watcher keeps seeing the volume
    // as attached after a failed one.
    if (volumeWatcher) volumeWatcher(VolumeEvent::Detached, mountPoint);
  }
}

std::vector<fs::path> ComServiceInstaller::volumesAttachedFrom(const fs::path& image) {
  const auto task = runTask(hdiutil(), {"info", "-plist"});
  std::vector<fs::path> volumes;
  if (task.status != 0) return volumes;
  // hdiutil info lists every attached image, and mountPointsOfImage keeps the mount points of the
  // one matching image.string(). A failed info gives an empty list.
  for (const auto& point : mountPointsOfImage(task.output, image.string())) volumes.emplace_back(point);
  return volumes;
}

bool ComServiceInstaller::convertImageAndInstallApp(const fs::path& image) {
  LV_LOG_INFO("Converting the licensed dmg... {}", image.string());
  // hdiutil adds the UDTO extension itself, so the output is named without one. For example,
  // /tmp/App.dmg gives base /tmp/App and converted /tmp/App.cdr.
  fs::path base = image.parent_path() / image.stem();
  fs::path converted = base;
  converted += ".cdr";
  const auto task = runTask(hdiutil(), {"convert", "-quiet", image.string(), "-format", "UDTO", "-o", base.string()});
  if (task.status != 0) {
    LV_LOG_ERROR("Failed to convert Application's disk image: {}.", image.string());
    // A failed conversion removes both the licensed image and any partial converted file.
    deleteInstallationFile(image);
    deleteInstallationFile(converted);
    return false;
  }
  const auto mountPoint = attachImage(converted);
  if (!mountPoint) {
    // Past the conversion, only the converted copy is deleted, on every path below. The original
    // image is left as it is.
    deleteInstallationFile(converted);
    return false;
  }
  LV_LOG_INFO("Installing applications from the attached image...");
  const bool result = installApplicationsFromLocation(*mountPoint);
  LV_LOG_INFO("Detaching the image from the location: {}", mountPoint->string());
  detachImage(*mountPoint);
  deleteInstallationFile(converted);
  return result;
}

}  // namespace lv
