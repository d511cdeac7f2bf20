// Cost of reading one portal request against the bare cryptography it cannot avoid,
// measured in the same run:
//  - decrypt (key derived afresh) + parse + canonical text, against a bare AES-256-CBC
//    decrypt with the key in hand;
//  - the whole verified intake (Base64, decrypt, parse, canonical text, Ed25519 check with
//    the key record as the agent caches it, the handlers' dictionary), as the microseconds
//    it spends above that bare decrypt plus a bare Ed25519 verification with the key
//    already parsed (and as a ratio);
//  - the two masked log lines of the request service, against the envelope (decrypt
//    with key derivation).
// The JSON library's reading of the same request is measured too, for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "RatioReporter.h"
#include "core/crypto/AesCrypto.h"
#include "core/crypto/Base64.h"
#include "core/hub/DataRequestService.h"
#include "core/wire/JsonSerialiser.h"
#include "core/wire/PortalRequest.h"
#include "core/config/Settings.h"
#include "core/crypto/SignatureVerification.h"

namespace {

using nlohmann::json;

// A launch request of the usual shape and size (about 1 KB of plaintext), without its
// signature members.
json typicalRequest() {
  return json::parse(
      R"({"client-action-request":{"action":"application-launch","message-format":"1.1",)"
      R"("institution-id":"6f1d2c7e-3b8a-4e55-9a0c-2d4b7e91f3a8","request-id":"a7c9e2f0-51b3-4c8d-8e6f-0b1a2c3d4e5f",)"
      R"("timestamp":"2026-12-14T09:41:27Z","request-data":{"application":{"id":"excel-365",)"
      R"("name":"Microsoft Excel","type":"protocol","product":"vmware-view","minimum-version":"2406",)"
      R"("launch-url":"vmware-view://horizon.campus.example.ac.uk/Microsoft%20Excel?action=start-session&appProtocol=BLAST&unauthenticatedAccessEnabled=false",)"
      R"("icon-url":"https://hub.campus.example.ac.uk/icons/excel-365.png"},)"
      R"("user":{"username":"s2301457","display-name":"Zo\u00eb \u0141\u00f3d\u017a","email":"s2301457@campus.example.ac.uk"},)"
      R"("device":{"require-validation":true,"allow-unmanaged":false,"check-interval":3600},)"
      R"("return-url":"https://portal.campus.example.ac.uk/api/client/return?session=9b8c7d6e5f4a3b2c1d0e",)"
      R"("request-url":"https://hub.campus.example.ac.uk/api/client/messages/5f4e3d2c1b0a"}}})");
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct Fixture {
  std::unique_ptr<EVP_PKEY, PkeyFree> signingKey;
  std::unique_ptr<EVP_PKEY, PkeyFree> publicKey;
  json keyRecord;  // as the agent caches it
  std::string canonical;
  std::string signature;  // raw bytes
  std::string plaintext;
  std::string password = lv::AesCrypto::seedPassword();
  std::string ciphertext;
  std::string base64;
  unsigned char key[32];
  std::string iv = lv::setting("LUMIVANE_ENVELOPE_IV", "Vc3&Jm7uLs=e5Qh2");

  Fixture() {
    EVP_PKEY* made = nullptr;
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(kctx);
    EVP_PKEY_keygen(kctx, &made);
    EVP_PKEY_CTX_free(kctx);
    signingKey.reset(made);
    unsigned char raw[32];
    std::size_t rawLength = sizeof raw;
    EVP_PKEY_get_raw_public_key(made, raw, &rawLength);
    publicKey.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, rawLength));
    keyRecord = {{"kid", "campus-2026-01"},
                 {"crv", "Ed25519"},
                 {"x", lv::base64::encode(std::string(reinterpret_cast<char*>(raw), rawLength))}};

    json request = typicalRequest();
    canonical = *lv::JsonSerialiser::getJsonString(request["client-action-request"]);
    unsigned char sig[64];
    std::size_t sigLength = sizeof sig;
    EVP_MD_CTX* sctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(sctx, nullptr, nullptr, nullptr, made);
    EVP_DigestSign(sctx, sig, &sigLength, reinterpret_cast<const unsigned char*>(canonical.data()),
                   canonical.size());
    EVP_MD_CTX_free(sctx);
    signature.assign(reinterpret_cast<char*>(sig), sigLength);
    request["signature"] = lv::base64::encode(signature);
    request["sign_kid"] = "campus-2026-01";
    plaintext = request.dump();
    ciphertext = *lv::AesCrypto::aesEncrypt(plaintext, password);
    base64 = lv::base64::encode(ciphertext);

    const std::string constant = lv::setting("LUMIVANE_ENVELOPE_KEY_CONSTANT", "Tb8%Ko3xPa6rYe1M");
    unsigned int length = 0;
    HMAC(EVP_sha256(), password.data(), static_cast<int>(password.size()),
         reinterpret_cast<const unsigned char*>(constant.data()), constant.size(), key, &length);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// What a caller writes with OpenSSL alone: key already in hand, one context per message.
void BM_BareOpensslDecrypt(benchmark::State& state) {
  const auto& f = fixture();
  std::string out(f.ciphertext.size() + 16, '\0');
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int last = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, f.key,
                       reinterpret_cast<const unsigned char*>(f.iv.data()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(f.ciphertext.data()),
                      static_cast<int>(f.ciphertext.size()));
    const int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareOpensslDecrypt);

// An Ed25519 verification with the key already parsed.
void BM_BareEd25519Verify(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, f.publicKey.get());
    const int ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(f.signature.data()),
                                    f.signature.size(), reinterpret_cast<const unsigned char*>(f.canonical.data()),
                                    f.canonical.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) state.SkipWithError("signature does not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_BareEd25519Verify);

// The envelope: decrypt with the key derived afresh.
void BM_DecryptOnly(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(lv::AesCrypto::aesDecrypt(f.ciphertext, f.password));
}
BENCHMARK(BM_DecryptOnly);

void BM_RequestDecryptParseCanonical(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto plaintext = lv::AesCrypto::aesDecrypt(f.ciphertext, f.password);
    auto request = lv::PortalRequest::read(*plaintext);
    auto canonical = request->canonicalText();
    benchmark::DoNotOptimize(canonical->data());
  }
}
BENCHMARK(BM_RequestDecryptParseCanonical);

// The same with the JSON library's dictionary, as the intake read requests before.
void BM_LibraryDecryptParseCanonical(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto plaintext = lv::AesCrypto::aesDecrypt(f.ciphertext, f.password);
    auto request = lv::JsonSerialiser::getJsonRequest(*plaintext);
    auto canonical = lv::JsonSerialiser::getJsonString((*request)["client-action-request"]);
    benchmark::DoNotOptimize(canonical->data());
  }
}
BENCHMARK(BM_LibraryDecryptParseCanonical);

// Everything the request service does with a request before it hands it on, but its log
// lines: the signature check as the agent runs it with its cached key record.
void BM_VerifiedIntake(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto plaintext = lv::AesCrypto::decryptFromBase64(f.base64, f.password);
    auto request = lv::PortalRequest::read(*plaintext);
    auto canonical = request->canonicalText();
    const json members = request->signatureMembers();
    const json keyDictionary = {{"x", f.keyRecord["x"]}, {"crv", f.keyRecord["crv"]}};
    const bool valid = lv::SignatureVerification().isSignatureValidWithValid(
        members["signature"].get<std::string>(), *canonical, keyDictionary, "", nullptr);
    if (!valid) state.SkipWithError("signature does not verify");
    const json document = request->document();
    benchmark::DoNotOptimize(lv::JsonSerialiser::getRequestType(document));
  }
}
BENCHMARK(BM_VerifiedIntake);

// The request service's two masked lines: the decrypted text, then the dictionary's text.
void BM_MaskedLogLines(benchmark::State& state) {
  const auto& f = fixture();
  const auto request = lv::PortalRequest::read(f.plaintext);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lv::maskCredentials(f.plaintext));
    benchmark::DoNotOptimize(lv::maskCredentials(request->description("Serialized JSON request is: ")));
  }
}
BENCHMARK(BM_MaskedLogLines);

}  // namespace

int main(int argc, char** argv) {
  if (!lv::bench::initialize(argc, argv)) return 1;
  lv::bench::RatioReporter reporter(lv::bench::RatioReporter::Clock::processor);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("request of %zu bytes\n", fixture().plaintext.size());
  reporter.printRatio("decrypt+parse+canonical / bare decrypt", {"BM_RequestDecryptParseCanonical"},
                      {"BM_BareOpensslDecrypt"}, 3.0);
  // In time, not as a ratio: Ed25519 is most of the baseline, and a ratio would let a
  // slow intake hide inside it.
  const double intake = reporter.time("BM_VerifiedIntake");
  const double bare = reporter.time("BM_BareOpensslDecrypt") + reporter.time("BM_BareEd25519Verify");
  if (intake > 0 && bare > 0) {
    const double above = (intake - bare) / 1e3;
    std::printf("verified intake above bare decrypt + bare Ed25519 verify: %.2f us (target: at most 5 us) %s\n", above,
                above <= 5.0 ? "met" : "NOT MET");
  }
  reporter.printRatio("verified intake / (bare decrypt + bare Ed25519 verify)", {"BM_VerifiedIntake"},
                      {"BM_BareOpensslDecrypt", "BM_BareEd25519Verify"}, 0);
  reporter.printRatio("masked log lines / envelope", {"BM_MaskedLogLines"}, {"BM_DecryptOnly"}, 1.0);
  reporter.printRatio("(library) decrypt+parse+canonical / bare decrypt", {"BM_LibraryDecryptParseCanonical"},
                      {"BM_BareOpensslDecrypt"}, 3.0);
  lv::bench::printLoadAverage("at the end");
  benchmark::Shutdown();
  return 0;
}
