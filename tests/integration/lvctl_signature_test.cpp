// lvctl signature verify, run as the built program against keys and signatures made with
// the openssl command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ProcessRunner.h"
#include "support/TempRoot.h"

namespace {

// Exit status and both output streams of one process run.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a tool with optional stdin. If the tool fails to start, that is recorded as a test failure
// naming the tool, but the result is still returned and the caller goes on with it.
Run run(const std::string& tool, const std::vector<std::string>& args, const std::string& input = {}) {
  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  options.input = input;
  options.captureStderr = true;
  auto result = runner.run(tool, args, options);
  EXPECT_TRUE(result.started) << tool;
  return {result.exitStatus, result.output, result.errorOutput};
}

Run lvctl(const std::vector<std::string>& args, const std::string& input = {}) {
  return run(lv::test::builtProgram("tools/lvctl/lvctl").string(), args, input);
}

// "-A" keeps the Base64 on one line, so the result can be passed as a single command-line
// argument.
std::string base64(const std::string& bytes) { return run("openssl", {"base64", "-A"}, bytes).out; }

// An Ed25519 key of openssl's: "x" is the Base64 of the 32 raw public-key bytes.
struct OpensslKey {
  // The PEM file is named after `name` under the root, so two keys in one root need different
  // names.
  explicit OpensslKey(const lv::test::TempRoot& root, const std::string& name) : file(root / ("/" + name + ".pem")) {
    EXPECT_EQ(run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", file.string()}).status, 0);
    const std::string der = run("openssl", {"pkey", "-in", file.string(), "-pubout", "-outform", "DER"}).out;
    // A DER-encoded Ed25519 public key ends with the raw key, so its last 32 bytes are the key
    // itself.
    x = base64(der.substr(der.size() - 32));
  }
  std::string sign(const lv::test::TempRoot& root, const std::string& message) const {
    const auto in = root.write("/message", message);
    // "-rawin" signs the message bytes themselves rather than a digest, as Ed25519 needs. Each
    // call overwrites the same "/message" file.
    return base64(run("openssl", {"pkeyutl", "-sign", "-inkey", file.string(), "-rawin", "-in", in.string()}).out);
  }
  std::filesystem::path file;
  std::string x;
};

TEST(LvctlSignature, VerifyTellsValidFromNotValid) {
  lv::test::TempRoot root;
  const OpensslKey key(root, "institution"), other(root, "other");
  const std::string message = R"({"action":"validate","institution-id":"uni-1","message-format":"1.1"})";
  const std::string signature = key.sign(root, message);
  ASSERT_FALSE(signature.empty());

  // A case holds what lvctl gets (the key x, the signature and the stdin message) and what it must
  // give back: an exit status and the start of stdout.
  struct Case {
    const char* what;
    std::string x, signature, message;
    int status;
    std::string said;
  } cases[] = {
      {"valid", key.x, signature, message, 0, "Signature is Valid\n"},
      {"message with a line ending added", key.x, signature, message + "\n", 1, "Signature is not valid.\n"},
      {"another institution's key", other.x, signature, message, 1, "Signature is not valid.\n"},
      {"signature of another message", key.x, key.sign(root, message + " "), message, 1, "Signature is not valid.\n"},
      {"signature not Base64", key.x, "%%%", message, 1, "Signature is not valid.\n"},
      {"key of the wrong length", base64("short"), signature, message, 1, "Error decoding signature: "},
  };
  // Every mismatch exits 1, and only the key of the wrong length prints a different text. Here x
  // decodes to 5 bytes instead of 32.
  for (const auto& c : cases) {
    const auto r = lvctl({"signature", "verify", "--x", c.x, "--signature", c.signature}, c.message);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    // rfind(said, 0) == 0 is a prefix test, so the error case pins only "Error decoding signature:
    // " and not the detail after it.
    EXPECT_EQ(r.out.rfind(c.said, 0), 0u) << c.what << ": " << r.out;
  }
}

TEST(LvctlSignature, KeyAndSignatureAreRequired) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"signature", "verify", "--x", "AAAA"},
        std::vector<std::string>{"signature", "verify", "--signature", "AAAA"}}) {
    const auto r = lvctl(args, "message");
    EXPECT_NE(r.status, 0) << r.out;
    // Status 1 is the "not valid" verdict, so a missing option must fail with some other status to
    // stay distinguishable from a rejected signature.
    EXPECT_NE(r.status, 1) << "a usage error is not a verdict";
  }
}

}  // namespace
