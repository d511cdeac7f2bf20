#include "UpdatePackages.h"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempRoot.h"
#include "platform/ProcessRunner.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// ASSERT_TRUE returns only from this void helper, so the caller keeps running after a failure even
// though the test is already marked failed.
void run(const std::string& tool, const std::vector<std::string>& args) {
  PosixProcessRunner runner;
  ProcessOptions options;
  options.captureStderr = true;
  auto r = runner.run(tool, args, options);
  // Both output streams are printed so the tool's own message explains the failure.
  ASSERT_TRUE(r.started && r.exitStatus == 0) << tool << " failed: " << r.output << r.errorOutput;
}

void writeExecutable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  // This is mode 0744: the owner can run the script and everyone else can read it.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

SigningAuthority::SigningAuthority(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {
  fs::create_directories(dir_);
  const auto key = dir_ / (name_ + ".ca.key");
  // Creates a self-signed CA with an unencrypted key (-nodes) that is valid for 30 days; CA:TRUE
  // and keyCertSign are what let it sign the identities below.
  run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key.string(), "-out", certificate().string(), "-days", "30", "-subj",
                  "/O=" + name_ + "/CN=" + name_ + " Package CA", "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign"});
}

// A new key and CSR are made first and then signed by the CA; the returned prefix
// "<dir>/<name>-<label>" has ".key.pem" and ".cert.pem" beside it.
fs::path SigningAuthority::identity(const std::string& label, const std::string& team) const {
  const auto prefix = dir_ / (name_ + "-" + label);
  const auto csr = dir_ / (name_ + "-" + label + ".csr");
  run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  prefix.string() + ".key.pem", "-out", csr.string(), "-subj",
                  "/CN=Developer ID Installer: " + label + " (" + team + ")/OU=" + team + "/O=" + label});
  // -CAcreateserial creates the CA's serial file the first time it is needed, and later identities
  // then reuse that file.
  run("openssl", {"x509", "-req", "-in", csr.string(), "-CA", certificate().string(), "-CAkey",
                  (dir_ / (name_ + ".ca.key")).string(), "-CAcreateserial", "-days", "30", "-out",
                  prefix.string() + ".cert.pem"});
  return prefix;
}

fs::path agentPayload(const fs::path& dir, const std::string& version, const std::optional<fs::path>& executable) {
  const fs::path app = dir / "Lumivane.app/Contents";
  fs::create_directories(app / "MacOS");
  // The version written here is the "<string>version</string>" that UpdaterFixture::installed
  // later searches for.
  std::ofstream(app / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>Lumivane</string>"
         "<key>CFBundleIdentifier</key><string>com.lv.uk.Lumivane</string>"
         "<key>CFBundleVersion</key><string>"
      << version << "</string></dict></plist>\n";
  if (executable) {
    fs::copy_file(*executable, app / "MacOS/Lumivane", fs::copy_options::overwrite_existing);
  } else {
    // The script records that it ran by touching started-<version> under LUMIVANE_ROOT, which the
    // fixture points at the temporary root.
    writeExecutable(app / "MacOS/Lumivane", "#!/bin/sh\ntouch \"$LUMIVANE_ROOT/started-" + version + "\"\n");
  }
  return dir;
}

fs::path buildPackage(const fs::path& payload, const std::string& version, const fs::path& out,
                      const std::optional<fs::path>& scripts) {
  std::vector<std::string> args = {"--root", payload.string(), "--install-location", "/Applications",
                                   "--identifier", "com.lv.uk.Lumivane", "--version", version};
  // The scripts option is inserted before the output path, which is always the last argument.
  if (scripts) args.insert(args.end(), {"--scripts", scripts->string()});
  args.push_back(out.string());
  run(builtProgram("tools/standins/pkgbuild").string(), args);
  return out;
}

fs::path signPackage(const fs::path& in, const fs::path& identity, const fs::path& out) {
  run(builtProgram("tools/standins/productsign").string(), {"--sign", identity.string(), in.string(), out.string()});
  return out;
}

fs::path fakePkexec(const fs::path& dir, bool dismissed) {
  // The two variants have different file names, so both can sit in one folder while appending to
  // the same prompts file.
  const auto path = dir / (dismissed ? "pkexec-dismissed" : "pkexec");
  const auto record = (dir / "prompts").string();
  writeExecutable(path, "#!/bin/sh\necho \"$*\" >> '" + record + "'\n" +
                            (dismissed ? std::string("exit 126\n") : std::string("exec \"$@\"\n")));
  return path;
}

}  // namespace lv::test
