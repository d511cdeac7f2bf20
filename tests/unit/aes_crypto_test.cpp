/*
 * Checks AesCrypto against the openssl command line as an independent implementation. The key is
 * the HMAC-SHA256 of a constant with the password as HMAC key, and the cipher is AES-256-CBC with
 * a fixed IV and block padding, so every plaintext must give byte-identical ciphertext in both
 * directions. Further tests pin down settings overrides, IVs of the wrong length, passwords cut at
 * a NUL, padded lengths, deterministic output, rejection of damaged ciphertext, strict one-line
 * Base64, and identical answers from concurrent callers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/AesCrypto.h"
#include "core/crypto/Base64.h"
#include "platform/ProcessRunner.h"

namespace {

using lv::AesCrypto;
using namespace std::string_literals;

// Each byte becomes two lower-case hex digits, high nibble first, so byte 0x1f gives "1f"; reading
// it as unsigned char keeps bytes above 0x7f from going negative before the shift.
std::string toHex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// The openssl command line is the independent implementation the envelope is checked
// against: it derives the key with its own HMAC and runs its own AES-256-CBC.
class OpensslCli {
 public:
  std::string hmacSha256Hex(const std::string& password, const std::string& message) {
    lv::ProcessOptions options;
    options.input = message;
    auto result = runner_.run("openssl", {"dgst", "-sha256", "-hmac", password, "-hex"}, options);
    EXPECT_TRUE(result.started && result.exitStatus == 0) << result.output;
    // "HMAC-SHA2-256(stdin)= <hex>"
    auto at = result.output.rfind("= ");
    if (at == std::string::npos) return {};
    std::string hex = result.output.substr(at + 2);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return hex;
  }

  std::optional<std::string> aes256Cbc(bool encrypt, const std::string& keyHex, const std::string& ivHex,
                                       const std::string& input) {
    lv::ProcessOptions options;
    options.input = input;
    options.captureStderr = true;
    // -K and -iv take the raw key and IV in hex, so openssl derives no key of its own; that is why
    // the HMAC is computed in a separate step.
    std::vector<std::string> args{"enc", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex};
    if (!encrypt) args.push_back("-d");
    auto result = runner_.run("openssl", args, options);
    EXPECT_TRUE(result.started);
    // A decrypt that openssl rejects, for example on bad padding, gives nothing at all rather than
    // partial output.
    if (result.exitStatus != 0) return std::nullopt;
    return result.output;
  }

 private:
  lv::PosixProcessRunner runner_;
};

struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The previous value is saved so the destructor can restore it, or unset the variable if it
    // had none.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

std::string binaryPlaintext() {
  std::string s;
  // Because 7 and 256 share no factor, i*7 % 256 reaches every byte value within 256 steps, so NUL
  // and bytes above 0x7f are both covered.
  for (int i = 0; i < 300; ++i) s += static_cast<char>(i * 7 % 256);
  return s;
}

const std::vector<std::string>& knownAnswerPlaintexts() {
  // Lengths 0, 1, 15, 16 and 17 cover the padding edges, followed by multibyte UTF-8 JSON and 300
  // binary bytes.
  static const std::vector<std::string> plaintexts{
      ""s,
      "a"s,
      "0123456789abcde"s,    // one short of a block
      "0123456789abcdef"s,   // a whole block gains a full block of padding
      "0123456789abcdefg"s,
      R"({"client-action-request":{"action":"validate","message-format":"1.1"}, "x":"é😀/"})"s,
      binaryPlaintext(),
  };
  return plaintexts;
}

void expectMatchesOpenssl(const std::string& password, const std::string& constant, const std::string& iv) {
  OpensslCli cli;
  // A 32-byte AES-256 key is 64 hex digits, which the assertion below checks.
  const std::string keyHex = cli.hmacSha256Hex(password, constant);
  ASSERT_EQ(keyHex.size(), 64u);
  const std::string ivHex = toHex(iv);
  for (const auto& plaintext : knownAnswerPlaintexts()) {
    SCOPED_TRACE("plaintext of " + std::to_string(plaintext.size()) + " bytes, password " + password);
    auto expected = cli.aes256Cbc(true, keyHex, ivHex, plaintext);
    ASSERT_TRUE(expected);
    auto ours = AesCrypto::aesEncrypt(plaintext, password);
    ASSERT_TRUE(ours);
    EXPECT_EQ(toHex(*ours), toHex(*expected));
    // And the other way: what openssl encrypts we decrypt, what we encrypt openssl decrypts.
    EXPECT_EQ(AesCrypto::aesDecrypt(*expected, password), plaintext);
    // Each side must decrypt the other's ciphertext, so any difference in key, IV or padding fails
    // here.
    EXPECT_EQ(cli.aes256Cbc(false, keyHex, ivHex, *ours), plaintext);
  }
}

TEST(AesCryptoKnownAnswer, MatchesOpensslWithShippedParameters) {
  expectMatchesOpenssl("Rq5vHw2n", "Tb8%Ko3xPa6rYe1M", "Vc3&Jm7uLs=e5Qh2");
  expectMatchesOpenssl("a longer password than the seed, with ümlauts", "Tb8%Ko3xPa6rYe1M",
                       "Vc3&Jm7uLs=e5Qh2");
  // A password of a whole HMAC block is used as it stands, a longer one is hashed first.
  expectMatchesOpenssl(std::string(64, 'k'), "Tb8%Ko3xPa6rYe1M", "Vc3&Jm7uLs=e5Qh2");
  expectMatchesOpenssl(std::string(65, 'k'), "Tb8%Ko3xPa6rYe1M", "Vc3&Jm7uLs=e5Qh2");
  expectMatchesOpenssl(std::string(200, 'q'), "Tb8%Ko3xPa6rYe1M", "Vc3&Jm7uLs=e5Qh2");
  // The first password used above is the built-in seed password.
  EXPECT_EQ(AesCrypto::seedPassword(), "Rq5vHw2n");
}

TEST(AesCryptoKnownAnswer, ConstantAndIvComeFromSettings) {
  const std::string constant = "0000111122223333";
  const std::string iv = "ABCDEFGHIJKLMNOP";
  // Both overrides are restored when the test ends, so later tests see the built-in constant and
  // IV again.
  ScopedEnv c("LUMIVANE_ENVELOPE_KEY_CONSTANT", constant);
  ScopedEnv v("LUMIVANE_ENVELOPE_IV", iv);
  expectMatchesOpenssl("Rq5vHw2n", constant, iv);
}

TEST(AesCrypto, IvOfWrongLengthFailsInsteadOfReadingPastIt) {
  // "short" is 5 bytes, not the 16 that an AES-CBC IV needs.
  ScopedEnv v("LUMIVANE_ENVELOPE_IV", "short");
  EXPECT_FALSE(AesCrypto::aesEncrypt("data", "Rq5vHw2n"));
  // 16 bytes is a well-formed ciphertext length, so this failure can only come from the IV.
  EXPECT_FALSE(AesCrypto::aesDecrypt(std::string(16, 'x'), "Rq5vHw2n"));
}

TEST(AesCrypto, PasswordEndsAtFirstNul) {
  // The s suffix keeps the embedded NUL inside the std::string; getting the same ciphertext as
  // "Rq5v" shows that everything after the NUL is ignored.
  auto withNul = AesCrypto::aesEncrypt("payload", "Rq5v\0ignored"s);
  auto cut = AesCrypto::aesEncrypt("payload", "Rq5v");
  ASSERT_TRUE(withNul && cut);
  EXPECT_EQ(*withNul, *cut);
  // The cut password must still differ from the full one, which proves the cut really shortened
  // it.
  EXPECT_NE(*cut, *AesCrypto::aesEncrypt("payload", "Rq5vHw2n"));
}

TEST(AesCrypto, EmptyPasswordIsAKeyOfItsOwn) {
  auto c = AesCrypto::aesEncrypt("payload", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(AesCrypto::aesDecrypt(*c, ""), "payload");
  // Decrypting with another password may fail or give other bytes; either way it must not give
  // "payload".
  EXPECT_FALSE(AesCrypto::aesDecrypt(*c, "Rq5vHw2n") == std::optional<std::string>("payload"));
}

TEST(AesCrypto, PaddedLengthsAndRoundTrip) {
  struct Case {
    std::size_t plainLength;
    std::size_t cipherLength;
  };
  // Padding always adds 1 to 16 bytes: 0→16, 15→16, 16→32, 1024→1040.
  for (const Case& c : {Case{0, 16}, Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{17, 32}, Case{1024, 1040}}) {
    const std::string plain(c.plainLength, 'q');
    auto cipher = AesCrypto::aesEncrypt(plain, "Rq5vHw2n");
    ASSERT_TRUE(cipher) << c.plainLength;
    EXPECT_EQ(cipher->size(), c.cipherLength) << c.plainLength;
    auto back = AesCrypto::aesDecrypt(*cipher, "Rq5vHw2n");
    ASSERT_TRUE(back) << c.plainLength;
    EXPECT_EQ(*back, plain);
  }
}

TEST(AesCrypto, SamePlaintextGivesSameCiphertext) {
  // The fixed key and IV make encryption deterministic, so identical calls give identical bytes.
  EXPECT_EQ(AesCrypto::aesEncrypt("same message", "Rq5vHw2n"), AesCrypto::aesEncrypt("same message", "Rq5vHw2n"));
}

TEST(AesCrypto, DamagedOrForeignCiphertextDecryptsToNothing) {
  // Ends in a letter, so a ciphertext cut by one block leaves a last byte that is no padding.
  const std::string plain = "a request text of more than two blocks, ending in x";
  const auto cipher = *AesCrypto::aesEncrypt(plain, "Rq5vHw2n");
  std::string flipped = cipher;
  // Changing the last ciphertext byte garbles the whole last decrypted block, and its padding is
  // then expected to fail.
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
  struct Case {
    const char* what;
    std::string cipher;
    std::string password;
  };
  // "wrong password" differs from the right one only in the case of its last letter.
  const Case cases[] = {
      {"wrong password", cipher, "Rq5vHw2N"},
      {"one byte short", cipher.substr(0, cipher.size() - 1), "Rq5vHw2n"},
      {"one byte extra", cipher + "x", "Rq5vHw2n"},
      {"last block cut off", cipher.substr(0, cipher.size() - 16), "Rq5vHw2n"},
      {"last byte changed", flipped, "Rq5vHw2n"},
      {"empty", "", "Rq5vHw2n"},
      {"not a whole block", "0123456789", "Rq5vHw2n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(AesCrypto::aesDecrypt(c.cipher, c.password)) << c.what;
}

TEST(AesCryptoBase64, OutboundIsOneLineOfPaddedStandardBase64) {
  const std::string plain(5000, 'z');  // long enough for any line-wrapping encoder to wrap
  auto text = AesCrypto::encryptToBase64(plain, "Rq5vHw2n");
  ASSERT_TRUE(text);
  // The text must contain no line breaks and none of the URL-safe '-' or '_'.
  EXPECT_EQ(text->find_first_of("\r\n-_"), std::string::npos);
  EXPECT_EQ(text->size() % 4, 0u);
  // Strictly decoding the text must give exactly the raw ciphertext bytes.
  EXPECT_EQ(lv::base64::decodeStrict(*text), AesCrypto::aesEncrypt(plain, "Rq5vHw2n"));
  EXPECT_EQ(AesCrypto::decryptFromBase64(*text, "Rq5vHw2n"), plain);
}

TEST(AesCryptoBase64, InboundRefusesAnythingButStrictBase64) {
  // Find a plaintext whose Base64 holds both '+' and '/', so the URL-safe form differs.
  std::string text;
  // Tries "msg 0", "msg 1" and so on until one ciphertext's Base64 holds both characters; each
  // message is short enough to fit one block.
  for (int i = 0; text.find('+') == std::string::npos || text.find('/') == std::string::npos; ++i)
    text = *AesCrypto::encryptToBase64("msg " + std::to_string(i), "Rq5vHw2n");
  // 16 bytes are five 3-byte groups plus one byte, so 6 groups of 4 give 24 characters ending in
  // "==".
  ASSERT_EQ(text.size(), 24u);  // 16 bytes: two padding characters
  ASSERT_EQ(text.substr(22), "==");
  std::string urlSafe = text;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string percent;
  for (char c : text) percent += c == '+' ? "%2B"s : c == '/' ? "%2F"s : std::string(1, c);

  const std::pair<const char*, std::string> refused[] = {
      {"line break inside", text.substr(0, 8) + "\n" + text.substr(8)},
      {"trailing line break", text + "\n"},
      {"CRLF", text.substr(0, 12) + "\r\n" + text.substr(12)},
      {"blank", " " + text},
      {"URL-safe alphabet", urlSafe},
      {"missing padding", text.substr(0, 22)},
      {"half the padding", text.substr(0, 23)},
      {"percent-escaped", percent},
      {"empty", ""},
  };
  // The unaltered text decrypts, so each refusal below comes from its alteration alone.
  ASSERT_TRUE(AesCrypto::decryptFromBase64(text, "Rq5vHw2n"));
  for (const auto& [what, input] : refused) EXPECT_FALSE(AesCrypto::decryptFromBase64(input, "Rq5vHw2n")) << what;
}

TEST(AesCrypto, ConcurrentCallersGetTheSameAnswers) {
  const auto expected = *AesCrypto::aesEncrypt("shared", "Rq5vHw2n");
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so the counters need no lock.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto c = AesCrypto::aesEncrypt("shared", "Rq5vHw2n");
        if (c == expected && AesCrypto::aesDecrypt(*c, "Rq5vHw2n") == "shared") ++good[t];
      }
    });
  for (auto& th : threads) th.join();
  // Four threads each make 200 calls, and every call must match the single-threaded ciphertext and
  // decrypt back.
  for (int g : good) EXPECT_EQ(g, 200);
}

}  // namespace
