// Stand-in for macOS "hdiutil": makes, attaches, converts and detaches disk images.
//
//   hdiutil create -srcfolder DIR [-volname NAME] [-license FILE] [-format UDZO|UDRO|UDTO] [-ov] OUT[.dmg]
//   hdiutil attach IMAGE [-plist] [-nobrowse] [-readonly] [-noverify] [-quiet]
//   hdiutil convert IMAGE [-quiet] -format UDTO|UDZO|UDRO -o BASE [-ov]
//   hdiutil detach MOUNTPOINT [-force] [-quiet]
//   hdiutil info [-plist]
//
// Image format (ours; a zip archive, see common/Archive.h for the member conventions):
//   "LVImage.plist"  first member, stored: an XML property list
//                    {"format": "UDZO" | "UDRO" | "UDTO", "volume-name": <name>,
//                     "license": <agreement text>  (only when made with -license)}
//   "volume/..."     the volume's files, folders and symbolic links
// UDZO members are deflated, except those whose first megabyte does not shrink (compressed or
// random data), which are stored; UDRO and UDTO members are stored. "convert" writes a copy
// without the agreement (UDTO gets the extension ".cdr", the others ".dmg").
//
// "attach" mounts the volume by copying it to <root>/Volumes/<volume name> (<root> is
// LUMIVANE_ROOT, default "/"; a taken name becomes "<name> 1", "<name> 2", ...), without
// set-id bits, and prints the system tool's plist with -plist ("system-entities": entries
// with "content-hint", "dev-entry", "potentially-mountable", "unmapped-content-hint", and on
// the volume's entry "mount-point" and "volume-kind" = "apfs"). An image with an agreement
// does not attach: the agreement text goes to standard output and the status is 1. A damaged
// or truncated image fails with "hdiutil: attach failed - image not recognized" and mounts
// nothing. "detach" takes away only what "attach" mounted (listed in <root>/Volumes/.lv-attached);
// like an unmount it answers as soon as the volume is gone from <root>/Volumes, and a child
// that outlives it gives back the space of the volume's large files. "info -plist" lists
// the attached images as the system tool does: "images", each with its "image-path" and
// "system-entities" (the volume's with its "mount-point").
//
// Exit status 0 on success, 1 on failure (message on standard error), 2 on a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Archive.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kHeader[] = "LVImage.plist";
constexpr char kVolume[] = "volume/";
constexpr char kApfsHint[] = "41504653-0000-11AA-AA11-00306543ECAC";

constexpr char kUsage[] =
    "Usage: hdiutil <verb> <options>\n"
    "  create -srcfolder DIR [-volname NAME] [-license FILE] [-format UDZO|UDRO|UDTO] [-ov] OUT[.dmg]\n"
    "  attach IMAGE [-plist] [-nobrowse] [-readonly] [-noverify] [-quiet]\n"
    "  convert IMAGE [-quiet] -format UDTO|UDZO|UDRO -o BASE [-ov]\n"
    "  detach MOUNTPOINT [-force] [-quiet]\n"
    "  info [-plist]\n"
    "Volumes are mounted under $LUMIVANE_ROOT/Volumes.\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

int fail(const std::string& verb, const std::string& message) {
  std::cerr << "hdiutil: " << verb << " failed - " << message << "\n";
  return 1;
}

fs::path volumesFolder() { return lv::Paths::fromEnvironment()->resolve("/Volumes"); }
fs::path attachedList() { return volumesFolder() / ".lv-attached"; }

std::optional<json> readHeader(standins::ZipReader& image) {
  if (!image.valid()) return std::nullopt;
  auto names = image.names();
  if (names.empty() || names.front() != kHeader) return std::nullopt;
  auto bytes = image.read(kHeader);
  if (!bytes) return std::nullopt;
  auto header = lv::plist::parse(*bytes);
  if (!header || !header->is_object() || !header->contains("volume-name") ||
      !(*header)["volume-name"].is_string())
    return std::nullopt;
  return header;
}

int levelFor(const std::string& format) { return format == "UDZO" ? 6 : 0; }

bool knownFormat(const std::string& format) {
  return format == "UDZO" || format == "UDRO" || format == "UDTO";
}

// Writes an image of `folder`'s contents.
bool writeImage(const fs::path& out, const fs::path& folder, const json& header, std::string& error) {
  auto xml = lv::plist::toXml(header);
  standins::ZipWriter writer(out);
  const std::string format = header.value("format", "UDZO");
  if (!xml || !writer.addData(kHeader, *xml, S_IFREG | 0644, 0) ||
      !writer.addData(kVolume, "", S_IFDIR | 0755, 0) || !writer.addTree(kVolume, folder, levelFor(format)) ||
      !writer.close()) {
    error = writer.error();
    return false;
  }
  return true;
}

int create(const std::vector<std::string>& args) {
  std::string source, volname, license, format = "UDZO", out;
  bool overwrite = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "-srcfolder" || a == "-srcdir") {
      if (!value(source)) return usage();
    } else if (a == "-volname") {
      if (!value(volname)) return usage();
    } else if (a == "-license") {
      if (!value(license)) return usage();
    } else if (a == "-format") {
      if (!value(format)) return usage();
    } else if (a == "-fs" || a == "-size" || a == "-type") {
      std::string ignored;
      if (!value(ignored)) return usage();
    } else if (a == "-ov") {
      overwrite = true;
    } else if (a == "-quiet" || a == "-nospotlight") {
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (source.empty() || out.empty() || !knownFormat(format)) return usage();
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return fail("create", "source folder not found: " + source);
  fs::path target = out;
  if (target.extension() != ".dmg") target += ".dmg";
  if (fs::exists(fs::symlink_status(target, ec)) && !overwrite) return fail("create", "File exists");
  json header = {{"format", format},
                 {"volume-name", volname.empty() ? fs::path(source).lexically_normal().filename().string()
                                                 : volname}};
  if (header["volume-name"].get<std::string>().empty()) header["volume-name"] = "untitled";
  if (!license.empty()) {
    std::ifstream in(license, std::ios::binary);
    if (!in) return fail("create", "cannot read the license file " + license);
    std::ostringstream text;
    text << in.rdbuf();
    header["license"] = text.str();
  }
  std::string error;
  if (!writeImage(target, source, header, error)) return fail("create", error);
  std::cout << "created: " << fs::absolute(target).string() << "\n";
  return 0;
}

// A free mount point for the volume name: "<name>", "<name> 1", "<name> 2", ...
fs::path freeMountPoint(const std::string& name) {
  std::string safe = name;
  for (char& c : safe)
    if (c == '/' || c == '\0') c = ':';
  if (safe.empty() || safe == "." || safe == "..") safe = "untitled";
  std::error_code ec;
  for (int n = 0;; ++n) {
    fs::path candidate = volumesFolder() / (n == 0 ? safe : safe + " " + std::to_string(n));
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

int nextDiskNumber() {
  std::error_code ec;
  int count = 0;
  for (fs::directory_iterator it(attachedList(), ec), end; !ec && it != end; it.increment(ec)) ++count;
  return 4 + 2 * count;
}

void printPlist(const fs::path& mountPoint, int disk) {
  const std::string base = "/dev/disk" + std::to_string(disk);
  json entities = json::array({
      {{"content-hint", "GUID_partition_scheme"}, {"dev-entry", base},
       {"potentially-mountable", false}, {"unmapped-content-hint", "GUID_partition_scheme"}},
      {{"content-hint", "Apple_APFS"}, {"dev-entry", base + "s1"}, {"potentially-mountable", false},
       {"unmapped-content-hint", "7C3457EF-0000-11AA-AA11-00306543ECAC"}},
      {{"content-hint", kApfsHint}, {"dev-entry", "/dev/disk" + std::to_string(disk + 1) + "s1"},
       {"mount-point", mountPoint.string()}, {"potentially-mountable", true},
       {"unmapped-content-hint", kApfsHint}, {"volume-kind", "apfs"}},
  });
  std::cout << lv::plist::toXml(json{{"system-entities", entities}}).value_or("");
}

int attach(const std::vector<std::string>& args) {
  std::string image;
  bool plistOutput = false, quiet = false;
  for (const auto& a : args) {
    if (a == "-plist") {
      plistOutput = true;
    } else if (a == "-quiet") {
      quiet = true;
    } else if (a == "-nobrowse" || a == "-readonly" || a == "-noverify" || a == "-noautoopen") {
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (image.empty()) {
      image = a;
    } else {
      return usage();
    }
  }
  if (image.empty()) return usage();
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) return fail("attach", "No such file or directory");
  standins::ZipReader reader(image);
  auto header = readHeader(reader);
  if (!header) return fail("attach", "image not recognized");
  if (header->contains("license") && (*header)["license"].is_string()) {
    // The agreement is shown to the user by the caller; without acceptance nothing mounts.
    std::cout << (*header)["license"].get<std::string>();
    return fail("attach", "the software license agreement was not accepted");
  }

  fs::create_directories(attachedList(), ec);
  std::string staging = (volumesFolder() / ".lv-attaching-XXXXXX").string();
  if (::mkdtemp(staging.data()) == nullptr) return fail("attach", "cannot make the mount point");
  standins::ExtractOptions options;
  options.keepModeBits = 01777;
  const std::string error = reader.extract(kVolume, staging, options);
  if (!error.empty()) {
    fs::remove_all(staging, ec);
    return fail("attach", "image not recognized (" + error + ")");
  }
  ::chmod(staging.c_str(), 0755);
  const int disk = nextDiskNumber();
  fs::path mountPoint;
  for (int attempt = 0; attempt < 100; ++attempt) {
    mountPoint = freeMountPoint((*header)["volume-name"].get<std::string>());
    if (::rename(staging.c_str(), mountPoint.c_str()) == 0) break;
    mountPoint.clear();
  }
  if (mountPoint.empty()) {
    fs::remove_all(staging, ec);
    return fail("attach", "no mount point is free");
  }
  std::ofstream(attachedList() / mountPoint.filename()) << fs::absolute(image).string() << "\n" << disk << "\n";
  if (plistOutput) {
    printPlist(mountPoint, disk);
  } else if (!quiet) {
    std::cout << "/dev/disk" << disk << "          \tGUID_partition_scheme          \t\n"
              << "/dev/disk" << disk << "s1        \tApple_APFS                     \t\n"
              << "/dev/disk" << disk + 1 << "s1        \t" << kApfsHint << "\t" << mountPoint.string() << "\n";
  }
  return 0;
}

int convert(const std::vector<std::string>& args) {
  std::string image, format, base;
  bool quiet = false, overwrite = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-format" && i + 1 < args.size()) {
      format = args[++i];
    } else if (a == "-o" && i + 1 < args.size()) {
      base = args[++i];
    } else if (a == "-quiet") {
      quiet = true;
    } else if (a == "-ov") {
      overwrite = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (image.empty()) {
      image = a;
    } else {
      return usage();
    }
  }
  if (image.empty() || base.empty() || !knownFormat(format)) return usage();
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) return fail("convert", "No such file or directory");
  standins::ZipReader reader(image);
  auto header = readHeader(reader);
  if (!header) return fail("convert", "image not recognized");
  fs::path out = base;
  const std::string extension = format == "UDTO" ? ".cdr" : ".dmg";
  if (out.extension() != extension) out += extension;
  if (fs::exists(fs::symlink_status(out, ec)) && !overwrite) return fail("convert", "File exists");

  fs::path parent = fs::absolute(out).parent_path();
  std::string staging = (parent / ".hdiutil-convert-XXXXXX").string();
  if (::mkdtemp(staging.data()) == nullptr) return fail("convert", "cannot make a work folder");
  std::string error = reader.extract(kVolume, staging);
  json converted = {{"format", format}, {"volume-name", (*header)["volume-name"]}};
  if (error.empty()) writeImage(out, staging, converted, error);
  fs::remove_all(staging, ec);
  if (!error.empty()) return fail("convert", "image not recognized (" + error + ")");
  if (!quiet) std::cout << "created: " << fs::absolute(out).string() << "\n";
  return 0;
}

// Opens the volume's large files, so that removing their names costs little: the space
// goes only with their last descriptor.
std::vector<int> holdLargeFiles(const fs::path& point) {
  constexpr off_t kLarge = off_t{1} << 20;
  constexpr std::size_t kAtMost = 256;  // well inside the descriptor limit
  std::vector<int> held;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(point, ec), end; !ec && it != end && held.size() < kAtMost;
       it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kLarge) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) held.push_back(fd);
  }
  return held;
}

// Hands the last descriptors of removed files to a child, which closes them once this
// process has let go of its own; the caller, waiting for us, does not wait for the space.
void releaseInTheBackground(const std::vector<int>& held) {
  if (held.empty()) return;
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return;  // the space goes as we exit
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Not the caller's output: it waits for that to close.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::close(gate[1]);
    char byte;
    while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  for (const int fd : held) ::close(fd);
  ::close(gate[0]);
  ::close(gate[1]);  // the child now holds the last descriptors
}

int detach(const std::vector<std::string>& args) {
  std::string mount;
  bool quiet = false;
  for (const auto& a : args) {
    if (a == "-quiet") {
      quiet = true;
    } else if (a == "-force") {
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (mount.empty()) {
      mount = a;
    } else {
      return usage();
    }
  }
  if (mount.empty()) return usage();
  const fs::path point = fs::absolute(mount).lexically_normal();
  const fs::path name = point.filename();
  const fs::path record = attachedList() / name;
  std::error_code ec;
  if (name.empty() || point.parent_path() != fs::absolute(volumesFolder()).lexically_normal() ||
      !fs::is_regular_file(record, ec))
    return fail("detach", "No such file or directory");
  std::ifstream in(record);
  std::string imagePath, disk;
  std::getline(in, imagePath);
  std::getline(in, disk);
  const auto held = holdLargeFiles(point);
  fs::remove_all(point, ec);
  releaseInTheBackground(held);
  if (ec) return fail("detach", ec.message());
  fs::remove(record, ec);
  if (!quiet) std::cout << "\"disk" << disk << "\" ejected.\n";
  return 0;
}

int info(const std::vector<std::string>& args) {
  bool plistOutput = false;
  for (const auto& a : args) {
    if (a == "-plist") {
      plistOutput = true;
    } else {
      return usage();
    }
  }
  json images = json::array();
  std::error_code ec;
  for (fs::directory_iterator it(attachedList(), ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path());
    std::string imagePath, disk;
    std::getline(in, imagePath);
    std::getline(in, disk);
    const fs::path mountPoint = volumesFolder() / it->path().filename();
    images.push_back({{"image-path", imagePath},
                      {"system-entities", json::array({{{"dev-entry", "/dev/disk" + disk}},
                                                       {{"mount-point", mountPoint.string()},
                                                        {"volume-kind", "apfs"}}})}});
    if (!plistOutput)
      std::cout << "================================================\nimage-path      : " << imagePath
                << "\n/dev/disk" << disk << "\t" << mountPoint.string() << "\n";
  }
  if (plistOutput) std::cout << lv::plist::toXml(json{{"images", images}}).value_or("");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "--help" || args[0] == "-help" || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  const std::string verb = args[0];
  args.erase(args.begin());
  try {
    if (verb == "create") return create(args);
    if (verb == "attach") return attach(args);
    if (verb == "convert") return convert(args);
    if (verb == "detach" || verb == "eject") return detach(args);
    if (verb == "info") return info(args);
  } catch (const std::exception& e) {
    return fail(verb, e.what());
  }
  return usage();
}
