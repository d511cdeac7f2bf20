// How the installers tell what a downloaded file or a member of an image is: the type by
// content (a file's first bytes and a disk image's trailer) and, for a folder, by its
// Contents/Info.plist; and the application lookup that reads every bundle's Info.plist.
// The input is used as a file's content under several names, and as the Info.plist of a
// folder and of an application in /Applications.
#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/install/ComServiceInstaller.h"
#include "platform/ConsoleUser.h"
#include "platform/FileTypes.h"

namespace {

namespace fs = std::filesystem;
namespace ft = lv::filetypes;

const std::vector<std::string> kWords = {"CFBundlePackageType", "APPL", "BNDL", "FMWK", "CFBundleIdentifier",
                                         "com.example.client", "CFBundleShortVersionString", "mimetype",
                                         "application/epub+zip", "LVImage.plist", "PackageInfo", "koly"};
const std::vector<std::string> kNames = {"download", "client.dmg", "client.pkg", "book.epub", "paper.pdf",
                                         "archive.zip", "image.iso"};

struct Scene {
  fs::path files, bundle, application;
  std::unique_ptr<lv::ComServiceInstaller> installer;
};

Scene& scene() {
  static Scene s = [] {
    const auto root = lv::fuzz::scratchFolder();
    Scene made;
    made.files = root / "files";
    made.bundle = root / "Plugin.bundle";
    made.application = root / "Applications" / "Client.app";
    fs::create_directories(made.files);
    fs::create_directories(made.bundle / "Contents");
    fs::create_directories(made.application / "Contents");
    const passwd* me = ::getpwuid(::geteuid());
    LV_FUZZ_CHECK(me != nullptr);
    auto paths = std::make_shared<lv::Paths>(root, std::make_shared<lv::FixedConsoleUser>(std::string(me->pw_name)));
    made.installer = std::make_unique<lv::ComServiceInstaller>(nullptr, 0, lv::ComServiceInstaller::Collaborators{paths});
    return made;
  }();
  return s;
}

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto& s = scene();
  for (const auto& name : kNames) {
    const auto file = s.files / name;
    lv::fuzz::writeFile(file, input);
    const auto type = ft::typeOfFile(file);
    LV_FUZZ_CHECK(type.has_value());
    // Every file is data, whatever its content says.
    LV_FUZZ_CHECK(ft::conformsTo(*type, "public.data") || *type == "public.item");
  }
  lv::fuzz::writeFile(s.bundle / "Contents" / "Info.plist", input);
  const auto folder = ft::typeOfFile(s.bundle);
  LV_FUZZ_CHECK(folder == std::string("public.folder") || folder == std::string(ft::kApplicationBundle));
  lv::fuzz::writeFile(s.application / "Contents" / "Info.plist", input);
  LV_FUZZ_CHECK(ft::typeOfFile(s.application) == std::string(ft::kApplicationBundle));
  if (const auto found = s.installer->getApplicationBundlePath("com.example.client")) LV_FUZZ_CHECK(*found == s.application);
  (void)s.installer->getApplicationBundlePath("");
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return lv::fuzz::mutate(data, size, maxSize, seed, [](const std::string& input, unsigned s) {
    return lv::fuzz::mutatePlist(input, s, kWords);
  });
}
