// lvctl envelope and request commands, run as the built program; inputs and expected
// ciphertexts are made with the openssl command line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ProcessRunner.h"
#include "support/TempRoot.h"

namespace {

// Like Outcome in the config tests, but the runs built here can also be fed text on stdin.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

Run run(const std::string& tool, const std::vector<std::string>& args, const std::string& input = {},
        const std::map<std::string, std::string>& environment = {}) {
  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  // input becomes the child's standard input; when it is empty the child gets no input.
  options.input = input;
  options.captureStderr = true;
  options.extraEnvironment = environment;
  auto result = runner.run(tool, args, options);
  EXPECT_TRUE(result.started) << tool;
  return {result.exitStatus, result.output, result.errorOutput};
}

Run lvctl(const std::vector<std::string>& args, const std::string& input = {},
          const std::map<std::string, std::string>& environment = {}) {
  return run(lv::test::builtProgram("tools/lvctl/lvctl").string(), args, input, environment);
}

// Only trailing CR and LF are removed, so output ending in a newline compares equal to bare text.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lowercase hex digits, high nibble first; for example 'A' (0x41) becomes
  // "41". Taking the byte as unsigned char keeps the shift right for bytes of 0x80 and above.
  for (unsigned char c : bytes) out += {kHex[c >> 4], kHex[c & 0xF]};
  return out;
}

// The envelope made by openssl alone: its HMAC for the key, its AES, its Base64.
std::string opensslEnvelope(const std::string& plaintext, const std::string& password) {
  // HMAC-SHA256 of a fixed input, keyed by the password; its hex digest becomes the AES key.
  auto mac = run("openssl", {"dgst", "-sha256", "-hmac", password, "-hex"}, "Tb8%Ko3xPa6rYe1M");
  // The digest line ends with "= " followed by the hex, so everything after the last "= " is kept
  // and the newline is trimmed.
  const std::string key = trimmed(mac.out.substr(mac.out.rfind("= ") + 2));
  // openssl's default padding applies, so empty input still yields one block and a 16-byte input
  // yields two.
  auto cipher = run("openssl", {"enc", "-aes-256-cbc", "-K", key, "-iv", hex("Vc3&Jm7uLs=e5Qh2")}, plaintext);
  EXPECT_EQ(cipher.status, 0) << cipher.err;
  // "-A" keeps the Base64 on one line.
  return trimmed(run("openssl", {"base64", "-A"}, cipher.out).out);
}

const std::string kRequest =
    R"({"signature":"c2ln","sign_kid":"k1","client-action-request":{"request-data":{"return-url":"https://portal.example/r?a=1"},)"
    R"("message-format":"1.1","action":"application-launch","institution-id":"inst-\u00e9\ud83d\ude00"}})";
const std::string kCanonical =
    R"({"action":"application-launch","institution-id":"inst-\u00E9\uD83D\uDE00","message-format":"1.1",)"
    R"("request-data":{"return-url":"https://portal.example/r?a=1"}})";

TEST(LvctlEnvelope, EncryptMatchesOpensslAndDecryptReversesIt) {
  // Three inputs are checked: empty text, exactly one AES block, and a full request. The round
  // trip must return each byte for byte.
  for (const std::string& plaintext : {std::string(), std::string("0123456789abcdef"), kRequest}) {
    auto enc = lvctl({"envelope", "encrypt"}, plaintext);
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(trimmed(enc.out), opensslEnvelope(plaintext, "Rq5vHw2n"));
    auto dec = lvctl({"envelope", "decrypt"}, enc.out);
    EXPECT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, plaintext);  // byte for byte: nothing added
  }
}

TEST(LvctlEnvelope, PasswordOption) {
  // An envelope made with a non-default password opens only with that password given. Encrypting
  // with it reproduces the openssl text exactly.
  const std::string text = opensslEnvelope("for another institution", "other password");
  auto right = lvctl({"envelope", "decrypt", "--password", "other password"}, text);
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_EQ(right.out, "for another institution");
  auto enc = lvctl({"envelope", "encrypt", "--password", "other password"}, "for another institution");
  EXPECT_EQ(trimmed(enc.out), text);
}

// The seed password is a setting shared with the Hub; the program's envelopes follow it.
TEST(LvctlEnvelope, SeedPasswordSettingIsTheDefaultPassword) {
  // Settings come from the environment under a test root only.
  const std::map<std::string, std::string> seed = {{"LUMIVANE_SEED_PASSWORD", "other-seed"},
                                                   {"LUMIVANE_ROOT", ::testing::TempDir()}};
  // The seed setting alone changes the key used by default, with no "--password" given.
  auto enc = lvctl({"envelope", "encrypt"}, "sealed with the configured seed", seed);
  ASSERT_EQ(enc.status, 0) << enc.err;
  EXPECT_EQ(trimmed(enc.out), opensslEnvelope("sealed with the configured seed", "other-seed"));
  // An envelope of the shipped seed no longer opens.
  EXPECT_EQ(lvctl({"envelope", "decrypt"}, opensslEnvelope("shipped", "Rq5vHw2n"), seed).status, 1);
}

TEST(LvctlEnvelope, DecryptFailuresExitOneWithAMessage) {
  const std::string good = opensslEnvelope("some plaintext", "Rq5vHw2n");
  std::string urlSafe = good;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // Each input must give status 1, empty stdout and a message on stderr that starts with "lvctl:
  // ".
  const std::pair<const char*, std::string> cases[] = {
      {"wrong password", good},  // run with --password below
      {"line break inside", good.substr(0, 10) + "\n" + good.substr(10)},
      {"missing padding", good.substr(0, good.find('='))},
      {"not Base64", "not base64 at all"},
      {"not a whole block", trimmed(run("openssl", {"base64", "-A"}, "0123456789").out)},
      {"empty", ""},
  };
  // Makes sure the envelope has padding, so the "missing padding" case really removes something.
  // If find returned npos, substr would keep the whole text.
  ASSERT_NE(good.find('='), std::string::npos);
  for (const auto& [what, input] : cases) {
    std::vector<std::string> args{"envelope", "decrypt"};
    // Only the wrong-password case adds a password, with the envelope itself left intact.
    if (std::string(what) == "wrong password") args.insert(args.end(), {"--password", "Rq5vHw2N"});
    auto r = lvctl(args, input);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_TRUE(r.out.empty()) << what;
    EXPECT_NE(r.err.find("lvctl: "), std::string::npos) << what;
  }
}

TEST(LvctlRequest, CanonicalText) {
  auto r = lvctl({"request", "canonical"}, kRequest);
  ASSERT_EQ(r.status, 0) << r.err;
  // The top-level keys are sorted, the body is replaced by its canonical text, and no spaces or
  // newline are added.
  EXPECT_EQ(r.out, R"({"client-action-request":)" + kCanonical + R"(,"sign_kid":"k1","signature":"c2ln"})");

  // Rejected inputs: an array, a string, truncated JSON, empty input, and a string holding the
  // invalid UTF-8 byte 0xff.
  for (const char* bad : {"[1,2]", "\"text\"", "{\"a\":", "", "{\"a\":\"\xff\"}"}) {
    auto f = lvctl({"request", "canonical"}, bad);
    EXPECT_EQ(f.status, 1) << bad;
    EXPECT_TRUE(f.out.empty()) << bad;
    EXPECT_FALSE(f.err.empty()) << bad;
  }
}

TEST(LvctlRequest, InspectReadsAPortalUrlAsTheIntakeDoes) {
  const std::string text = opensslEnvelope(kRequest, "Rq5vHw2n");
  const std::string expected = "message-format: 1.1\naction: application-launch\naction code: 2\ncanonical text: " +
                               kCanonical + "\n";
  auto r = lvctl({"request", "inspect", "tessarinehub://" + text});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // Without the prefix the text is taken unchanged, as the intake does.
  EXPECT_EQ(lvctl({"request", "inspect", text}).out, expected);
}

TEST(LvctlRequest, InspectFailures) {
  const std::string text = opensslEnvelope(kRequest, "Rq5vHw2n");
  std::string percent;
  // Only the three Base64 symbols are escaped; the ASSERT confirms the text held at least one of
  // them, so this case differs from the plain one.
  for (char c : text) percent += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  ASSERT_NE(percent, text);
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> extra;
  };
  // Rejected inputs: the prefix in capitals, percent escapes (which are not decoded), a line
  // break, a wrong password, format 1.2, a JSON array, and text that is not JSON.
  const Case cases[] = {
      {"prefix in capitals", "TESSARINEHUB://" + text, {}},
      {"percent-escaped", "tessarinehub://" + percent, {}},
      {"line break", "tessarinehub://" + text.substr(0, 8) + "\n" + text.substr(8), {}},
      {"wrong password", "tessarinehub://" + text, {"--password", "nope"}},
      {"format 1.2", "tessarinehub://" + opensslEnvelope(R"({"client-action-request":{"message-format":"1.2"}})", "Rq5vHw2n"), {}},
      {"not an object", "tessarinehub://" + opensslEnvelope(R"(["client-action-request"])", "Rq5vHw2n"), {}},
      {"not JSON", "tessarinehub://" + opensslEnvelope("hello", "Rq5vHw2n"), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"request", "inspect", c.url};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = lvctl(args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(r.out.empty()) << c.what;
    EXPECT_NE(r.err.find("lvctl: "), std::string::npos) << c.what;
  }
}

// An unknown action name still prints, with code 0, and its canonical text holds only the keys it
// was given.
TEST(LvctlRequest, InspectShowsUnknownActions) {
  auto r = lvctl({"request", "inspect",
                  "tessarinehub://" + opensslEnvelope(R"({"client-action-request":{"message-format":"1.0","action":"Validate"}})",
                                                      "Rq5vHw2n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "message-format: 1.0\naction: Validate\naction code: 0\n"
                   "canonical text: {\"action\":\"Validate\",\"message-format\":\"1.0\"}\n");
  // A numeric action is printed as given, also with code 0; this input has no prefix at all.
  auto none = lvctl({"request", "inspect",
                     opensslEnvelope(R"({"client-action-request":{"message-format":"1.0","action":7}})", "Rq5vHw2n")});
  EXPECT_NE(none.out.find("action: 7\naction code: 0\n"), std::string::npos) << none.out;
}

}  // namespace
