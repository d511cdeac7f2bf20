#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Hubsim.h"
#include "support/TempRoot.h"
#include "support/UpdatePackages.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace lv::test {

// A machine for one update: a temporary root with the admin and user configuration of the
// user "tester" (agent 1.0.0), a hubsim whose versioning names the package it serves, the
// maker's CA and team identity, and the settings the updater and its root tool read.
class UpdaterFixture : public ::testing::Test {
 public:  // the cases of a table reach the fixture from lambdas
  static constexpr const char* kInstitution = "demo-university";
  static constexpr const char* kPackageFile = "LumivaneInstaller.pkg";

  void SetUp() override {
    hub = std::make_unique<Hubsim>(root.path() / "hubsim", false);
    maker = std::make_unique<SigningAuthority>(root.path() / "pki", "Maker");
    // The console user "tester" matches LUMIVANE_CONSOLE_USER set below and the user folder
    // written by resetConfiguration.
    paths = std::make_shared<Paths>(root.path(), std::make_shared<FixedConsoleUser>("tester"));
    resetConfiguration();
    set("LUMIVANE_ROOT", root.path().string());
    set("LUMIVANE_CONSOLE_USER", "tester");
    set("LUMIVANE_PKEXEC", fakePkexec(root.path(), false).string());
    set("LUMIVANE_INSTALLER_TOOL", builtProgram("tools/standins/installer").string());
    set("LUMIVANE_PACKAGE_TRUST_ANCHOR", maker->certificate().string());
  }
  void TearDown() override {
    // setenv changes the whole process, so each variable set in SetUp is removed here to keep it
    // from leaking into later tests.
    for (const char* name : {"LUMIVANE_ROOT", "LUMIVANE_CONSOLE_USER", "LUMIVANE_PKEXEC", "LUMIVANE_INSTALLER_TOOL",
                             "LUMIVANE_PACKAGE_TRUST_ANCHOR"})
      ::unsetenv(name);
  }

  // Admin and user configuration as at the start, and a versioning that asks for 2.0.0.
  void resetConfiguration() {
    std::filesystem::create_directories(root / "/Library/Preferences");
    std::filesystem::create_directories(root / "/Users/tester/Library/Preferences");
    plist::writeFileAtomically(root / "/Library/Preferences/com.lumivane.admin.plist",
                               {{"environment", {{"CentralApi", hub->url()}, {"institution-id", kInstitution}}},
                                {"behavior", nlohmann::json::object()}});
    plist::writeFileAtomically(root / "/Users/tester/Library/Preferences/com.lumivane.user.plist",
                               {{"institution-id", kInstitution}, {"Version", "1.0.0"}});
    // withUrl is true here so the versioning points at the package that publish serves.
    setVersioning("2.0.0", true);
  }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  void setVersioning(const std::string& minimum, bool withUrl) {
    nlohmann::json product = {{"minimum-version", minimum},
                              {"download-urls", withUrl ? nlohmann::json{{"x64", std::string("{base}/files/") + kPackageFile}}
                                                        : nlohmann::json::object()}};
    // The product object is serialised to a string and handed to hubsim as a command-line
    // argument.
    hub->cli({"institution", "versioning", kInstitution, "--json", nlohmann::json{{"app-manager-mac", product}}.dump()});
  }
  // The package hubsim serves: the agent at `version`, signed by `identity` (unsigned
  // without one).
  std::filesystem::path publish(const std::filesystem::path& package) {
    // The served path is fixed, so each publish overwrites the package published before it.
    const auto served = hub->stateDir() / "files" / kPackageFile;
    std::filesystem::create_directories(served.parent_path());
    std::filesystem::copy_file(package, served, std::filesystem::copy_options::overwrite_existing);
    return served;
  }
  std::filesystem::path makePackage(const std::string& version, const std::optional<std::filesystem::path>& identity,
                                    const std::optional<std::filesystem::path>& scripts = std::nullopt,
                                    const std::optional<std::filesystem::path>& executable = std::nullopt) {
    // The pre-increment gives each package its own build-N folder (build-1, build-2, and so on),
    // so payloads of different versions never share files.
    const auto work = root.path() / ("build-" + std::to_string(++packages_));
    auto unsignedPackage = buildPackage(agentPayload(work / "payload", version, executable), version,
                                        work / "unsigned.pkg", scripts);
    // Without an identity the unsigned package is returned as it is.
    return identity ? signPackage(unsignedPackage, *identity, work / "signed.pkg") : unsignedPackage;
  }
  std::filesystem::path teamIdentity() {
    // The identity is made once per test and cached in team_, so later calls reuse the same key
    // and certificate.
    if (team_.empty()) team_ = maker->identity("Lumivane", "K4T7WQ2ZRM");
    return team_;
  }
  // The prompts file appears only after the fake pkexec has run at least once.
  bool prompted() const { return std::filesystem::exists(root.path() / "prompts"); }
  bool installed(const std::string& version) const {
    std::ifstream in(root / "/Applications/Lumivane.app/Contents/Info.plist");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // This matches any <string> element holding the version text, such as "2.0.0"; a missing
    // Info.plist reads as empty text, so the answer is false.
    return text.find("<string>" + version + "</string>") != std::string::npos;
  }
  std::filesystem::path updaterBundle() const { return builtProgram("bundles/Lumivane Updater.app"); }

  TempRoot root;
  std::unique_ptr<Hubsim> hub;
  std::unique_ptr<SigningAuthority> maker;
  std::shared_ptr<Paths> paths;

 private:
  int packages_ = 0;
  std::filesystem::path team_;
};

}  // namespace lv::test
