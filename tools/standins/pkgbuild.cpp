// Stand-in for macOS "pkgbuild": makes a component package in our package format
// (described in common/Package.h).
//
//   pkgbuild --root DIR --install-location LOC --identifier ID --version V [--scripts DIR] OUT.pkg
//
// Exit status 0 on success, 1 on failure ("pkgbuild: error: ..." on standard error).
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Archive.h"
#include "common/Package.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "Usage: pkgbuild --root DIR --install-location LOC --identifier ID --version V "
    "[--scripts DIR] OUT.pkg\n";

int fail(const std::string& message) {
  std::cerr << "pkgbuild: error: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string rootDir, location, identifier, version, scripts, out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--root") {
      ok = value(rootDir);
    } else if (a == "--install-location") {
      ok = value(location);
    } else if (a == "--identifier") {
      ok = value(identifier);
    } else if (a == "--version") {
      ok = value(version);
    } else if (a == "--scripts") {
      ok = value(scripts);
    } else if (!a.empty() && a[0] == '-') {
      ok = false;
    } else if (out.empty()) {
      out = a;
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << kUsage;
      return 1;
    }
  }
  if (rootDir.empty() || identifier.empty() || out.empty()) {
    std::cerr << kUsage;
    return 1;
  }
  if (location.empty()) location = "/";
  if (version.empty()) version = "0";
  // The default "/" is applied before this check, so an omitted --install-location passes it.
  if (location.front() != '/') return fail("--install-location must be an absolute path: " + location);
  std::error_code ec;
  if (!fs::is_directory(rootDir, ec)) return fail("the root folder does not exist: " + rootDir);
  if (!scripts.empty() && !fs::is_directory(scripts, ec)) return fail("the scripts folder does not exist: " + scripts);

  std::cout << "pkgbuild: Inferring bundle components from contents of " << rootDir << "\n";
  namespace pkg = standins::package;
  const nlohmann::json info = {{"format-version", pkg::kFormatVersion},
                               {"identifier", identifier},
                               {"version", version},
                               {"install-location", location}};
  standins::ZipWriter writer(out);
  // The steps are chained with &&, so the first one that fails stops the rest. The package gets
  // its info member first, then an explicit directory entry for the payload, and then the root
  // folder's tree under that entry.
  bool ok = writer.addData(pkg::kInfo, lv::plist::toXml(info).value_or(""), S_IFREG | 0644, 0) &&
            writer.addData(pkg::kPayload, "", S_IFDIR | 0755, 0) && writer.addTree(pkg::kPayload, rootDir, 6);
  // Scripts are added only when --scripts was given, again as a directory entry followed by the
  // folder's tree.
  if (ok && !scripts.empty())
    ok = writer.addData(pkg::kScripts, "", S_IFDIR | 0755, 0) && writer.addTree(pkg::kScripts, scripts, 6);
  // When a step failed, close is not called. Either way the message comes from writer.error().
  if (!ok || !writer.close()) return fail(writer.error());
  std::cout << "pkgbuild: Wrote package to " << out << "\n";
  return 0;
}
