// The update package's signature: productsign (stand-in) signs, the updater's check reads.
// Certificate authorities and identities are made with openssl for each run.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/UpdatePackages.h"
#include "support/TempRoot.h"
#include "common/Archive.h"
#include "core/crypto/PackageSignature.h"
#include "platform/ProcessRunner.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using test::SigningAuthority;

// The team identifier the check requires; it also shows in the signer's subject as its OU.
constexpr const char* kTeam = "K4T7WQ2ZRM";

// A copy of `package` in which the central directory gives the member `name` the Unix
// mode `mode`, its content untouched, as someone tampering with a signed package would.
fs::path withMemberMode(const fs::path& package, const std::string& name, std::uint32_t mode, const fs::path& out) {
  // The whole package is read into memory, patched, and written out to out.
  std::ifstream in(package, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads a little-endian 16-bit field at the given offset, as ZIP headers store them.
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  bool patched = false;
  // Visits each central directory header; every entry with the name is patched, not just the
  // first.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    // The name length sits at offset 28 and the name itself at 46; compare gives 0 only on a full
    // match.
    if (bytes.compare(at + 46, le16(at + 28), name) != 0) continue;
    // External attributes at 38: the mode in their high 16 bits.
    bytes[at + 40] = static_cast<char>(mode & 0xff);
    bytes[at + 41] = static_cast<char>(mode >> 8 & 0xff);
    patched = true;
  }
  // The file is still written when no entry matched; the expectation marks the failure.
  EXPECT_TRUE(patched) << name;
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

class PackageSignatureTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the key material and both packages are made once and shared
  // by every test.
  static void SetUpTestSuite() {
    dir_ = new test::TempRoot();
    maker_ = new SigningAuthority(dir_->path() / "pki", "Maker");
    other_ = new SigningAuthority(dir_->path() / "pki", "Other");
    makerTeam_ = maker_->identity("Lumivane", kTeam);
    // Issued by the same authority as makerTeam_ but for another team, while foreignCa_ keeps the
    // team under a different authority, so each fails on one check alone.
    otherTeam_ = maker_->identity("Someone", "Q9Z8Y7X6W5");
    foreignCa_ = other_->identity("Impostor", kTeam);
    unsigned_ = test::buildPackage(test::agentPayload(dir_->path() / "payload", "2.0.0"), "2.0.0",
                                   dir_->path() / "unsigned.pkg");
    signed_ = test::signPackage(unsigned_, makerTeam_, dir_->path() / "signed.pkg");
  }
  // The authorities are deleted before the temporary root whose directory holds their files.
  static void TearDownTestSuite() {
    delete maker_;
    delete other_;
    delete dir_;
  }

  // Trusts only the maker's certificate as the anchor and requires kTeam.
  PackageSignatureCheck check(const fs::path& package) const {
    return checkPackageSignature(package, {maker_->certificate(), kTeam});
  }

  static inline test::TempRoot* dir_ = nullptr;
  static inline SigningAuthority* maker_ = nullptr;
  static inline SigningAuthority* other_ = nullptr;
  static inline fs::path makerTeam_, otherTeam_, foreignCa_, unsigned_, signed_;
};

TEST_F(PackageSignatureTest, PackageSignedByTheMakersTeamIsTrusted) {
  const auto result = check(signed_);
  EXPECT_TRUE(result.trusted) << result.reason;
  EXPECT_NE(result.signer.find("OU=K4T7WQ2ZRM"), std::string::npos) << result.signer;
}

TEST_F(PackageSignatureTest, InstallerStillInstallsASignedPackage) {
  test::TempRoot root;
  PosixProcessRunner runner;
  ProcessOptions options;
  // The installer is pointed at the temporary root through the environment, so the installed file
  // below is looked for under it.
  options.extraEnvironment = {{"LUMIVANE_ROOT", root.path().string()}};
  auto r = runner.run(test::builtProgram("tools/standins/installer").string(),
                      {"-pkg", signed_.string(), "-allowUntrusted", "-target", "/"}, options);
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_TRUE(fs::exists(root / "/Applications/Lumivane.app/Contents/MacOS/Lumivane"));
}

// Each way a package can fail: made here from the signed and unsigned packages.
TEST_F(PackageSignatureTest, UntrustedPackagesAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"unsigned", [](const fs::path&) { return unsigned_; }, "not signed"},
      {"another team", [](const fs::path& d) { return test::signPackage(unsigned_, otherTeam_, d / "team.pkg"); },
       "is not of the team K4T7WQ2ZRM"},
      {"another CA", [](const fs::path& d) { return test::signPackage(unsigned_, foreignCa_, d / "ca.pkg"); },
       "does not chain to the trust anchor"},
      {"member added after signing",
       [](const fs::path& d) {
         standins::ZipWriter w(d / "added.pkg", signed_);
         // Appended after the Signature member, which the check requires to be the last one.
         EXPECT_TRUE(w.addData("Payload/Lumivane.app/Contents/MacOS/extra", "#!/bin/sh\n", 0100755, 6) && w.close());
         return d / "added.pkg";
       },
       "not the last member"},
      {"signature moved onto another payload",
       [](const fs::path& d) {
         // A package with different content that is given the signed package's Signature member
         // unchanged.
         auto other = test::buildPackage(test::agentPayload(d / "evil", "2.0.0"), "2.0.1", d / "evil.pkg");
         auto signature = standins::ZipReader(signed_).read("Signature");
         standins::ZipWriter w(d / "grafted.pkg", other);
         EXPECT_TRUE(signature && w.addData("Signature", *signature, 0100644, 0) && w.close());
         return d / "grafted.pkg";
       },
       "does not match its content"},
      {"member given a set-id bit after signing",
       [](const fs::path& d) {
         // 0104755 adds the set-user-id bit to 0755; the check covers member modes as well as
         // their bytes.
         return withMemberMode(signed_, "Payload/Lumivane.app/Contents/MacOS/Lumivane", 0104755, d / "setid.pkg");
       },
       "does not match its content"},
      {"member turned into a link after signing",
       [](const fs::path& d) {
         // 0120777 marks the member as a symbolic link.
         return withMemberMode(signed_, "Payload/Lumivane.app/Contents/MacOS/Lumivane", 0120777, d / "link.pkg");
       },
       "does not match its content"},
      {"signature that is not CMS",
       [](const fs::path& d) {
         // A Signature member whose bytes do not parse as CMS.
         standins::ZipWriter w(d / "junk.pkg", unsigned_);
         EXPECT_TRUE(w.addData("Signature", "not a signature", 0100644, 0) && w.close());
         return d / "junk.pkg";
       },
       "not a CMS structure"},
      {"not an archive",
       [](const fs::path& d) {
         std::ofstream(d / "text.pkg") << "hello";
         return d / "text.pkg";
       },
       "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempRoot work;
    // Each case builds its package in its own temporary directory.
    const auto result = check(c.make(work.path()));
    EXPECT_FALSE(result.trusted);
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
  }
}

TEST_F(PackageSignatureTest, MissingTrustAnchorTrustsNothing) {
  test::TempRoot work;
  // A trust anchor that cannot be read trusts nothing, not even a correctly signed package.
  const auto result = checkPackageSignature(signed_, {work / "/none.pem", kTeam});
  EXPECT_FALSE(result.trusted);
  EXPECT_NE(result.reason.find("cannot be read"), std::string::npos) << result.reason;
}

TEST_F(PackageSignatureTest, ProductsignRefusesASignedPackageAndAForeignKey) {
  test::TempRoot work;
  PosixProcessRunner runner;
  ProcessOptions options;
  options.captureStderr = true;
  const auto tool = test::builtProgram("tools/standins/productsign").string();
  // Signing a package that already has a signature exits with 1.
  auto again = runner.run(tool, {"--sign", makerTeam_.string(), signed_.string(), (work / "/x.pkg").string()}, options);
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.errorOutput.find("already signed"), std::string::npos);

  // A certificate with someone else's key is no identity.
  fs::copy_file(makerTeam_.string() + ".cert.pem", work / "/mixed.cert.pem");
  // Pairs the certificate of one identity with the key of another.
  fs::copy_file(otherTeam_.string() + ".key.pem", work / "/mixed.key.pem");
  auto mixed = runner.run(tool, {"--sign", (work / "/mixed").string(), unsigned_.string(), (work / "/y.pkg").string()},
                          options);
  EXPECT_EQ(mixed.exitStatus, 1);
  // A refused signing leaves no output file.
  EXPECT_FALSE(fs::exists(work / "/y.pkg"));
}

}  // namespace
}  // namespace lv
