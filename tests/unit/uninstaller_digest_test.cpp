/*
 * Tests the uninstaller's script hashing against a one-shot OpenSSL SHA-256 of the same bytes.
 * readAndDigest must return both the file's bytes and their digest, and sha256HashOfFileAtPath
 * must return the same digest alone. Lengths on either side of a 4096-byte chunk, plus a long
 * binary buffer, show that hashing in pieces covers every byte. Files that cannot be read give no
 * digest, and the digest compiled into the program must match the shipped script in the source
 * tree and, once built, in the bundle.
 */
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TempRoot.h"
#include "uninstaller/ExpectedDigest.h"
#include "uninstaller/ScriptDigest.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;
using lv::uninstaller::readAndDigest;
using lv::uninstaller::sha256HashOfFileAtPath;

namespace {

// Reference digest made in a single call over the whole buffer, then written as two lowercase hex
// digits per byte, so 32 digest bytes always give 64 characters.
std::string oneShotDigest(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace

TEST(ScriptDigest, HashesEveryByteAcrossChunkBoundaries) {
  TempRoot root;
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string binary;
  // The byte is i * 31 mod 256, so i = 0 gives a NUL and i = 8 gives 248. The 9000 bytes run past
  // both the 4096 and 8192 boundaries.
  for (int i = 0; i < 9000; ++i) binary += static_cast<char>(i * 31 % 256);  // NULs and high bytes too
  const Case cases[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"one short of a chunk", std::string(4095, 'a')},
      {"exactly one chunk", std::string(4096, 'a')},
      {"one past a chunk", std::string(4096, 'a') + "b"},
      {"binary over two chunks", binary},
  };
  for (const auto& c : cases) {
    // Each case name becomes a file name, spaces included, under the temporary root.
    const auto path = root.write("/Contents/Resources/" + c.name, c.bytes);
    const auto file = readAndDigest(path);
    // ASSERT stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->content, c.bytes) << c.name;
    EXPECT_EQ(file->digest, oneShotDigest(c.bytes)) << c.name;
    // Both entry points must give the same digest for the same file.
    EXPECT_EQ(sha256HashOfFileAtPath(path), oneShotDigest(c.bytes)) << c.name;
  }
  // Known values: zero bytes and "abc", lowercase hexadecimal.
  EXPECT_EQ(sha256HashOfFileAtPath(root / "/Contents/Resources/empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256HashOfFileAtPath(root / "/Contents/Resources/abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ScriptDigest, NoDigestForWhatCannotBeRead) {
  TempRoot root;
  EXPECT_FALSE(sha256HashOfFileAtPath(root / "/missing.sh"));
  fs::create_directories(root / "/folder.sh");
  // A directory with a script-like name still has no digest.
  EXPECT_FALSE(sha256HashOfFileAtPath(root / "/folder.sh"));
  if (::geteuid() != 0) {  // root reads whatever the mode says
    const auto locked = root.write("/locked.sh", "echo hi\n");
    ::chmod(locked.c_str(), 0);
    // Mode 0 clears every permission bit, so opening for reading fails for a non-root user.
    EXPECT_FALSE(sha256HashOfFileAtPath(locked));
  }
}

// The digest built into the program is that of the script it ships: the source and the
// copy in the built bundle.
TEST(ScriptDigest, BuiltInDigestIsThatOfTheShippedScript) {
  const std::string expected = lv::uninstaller::kExpectedScriptDigest;
  // 64 hex characters are the 32 bytes of a SHA-256 digest.
  EXPECT_EQ(expected.size(), 64u);
  // Only lowercase hex digits are allowed, matching how the computed digests are formatted.
  EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
  // LV_SOURCE_DIR and LV_BUILD_DIR must be defined when the test is compiled.
  EXPECT_EQ(sha256HashOfFileAtPath(fs::path(LV_SOURCE_DIR) / "resources/uninstall.sh"), expected);
  const auto bundled = fs::path(LV_BUILD_DIR) / "bundles/LumivaneUninstall.app/Contents/Resources/uninstall.sh";
  // The bundled copy is compared only if the bundle has been built; otherwise this check is
  // skipped.
  if (fs::exists(bundled)) EXPECT_EQ(sha256HashOfFileAtPath(bundled), expected);
}
