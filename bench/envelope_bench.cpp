// Cost of reading one portal request (decrypt with key derivation, parse, canonical text)
// against a bare AES-256-CBC decrypt of the same ciphertext, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/AesCrypto.h"
#include "core/JsonSerialiser.h"
#include "core/Settings.h"

namespace {

// A launch request of the usual shape and size (about 1 KB of plaintext).
std::string typicalRequest() {
  return R"({"client-action-request":{"action":"application-launch","message-format":"1.1",)"
         R"("institution-id":"6f1d2c7e-3b8a-4e55-9a0c-2d4b7e91f3a8","request-id":"a7c9e2f0-51b3-4c8d-8e6f-0b1a2c3d4e5f",)"
         R"("timestamp":"2026-12-14T09:41:27Z","request-data":{"application":{"id":"excel-365",)"
         R"("name":"Microsoft Excel","type":"protocol","product":"vmware-view","minimum-version":"2406",)"
         R"("launch-url":"vmware-view://horizon.campus.example.ac.uk/Microsoft%20Excel?action=start-session&appProtocol=BLAST&unauthenticatedAccessEnabled=false",)"
         R"("icon-url":"https://hub.campus.example.ac.uk/icons/excel-365.png"},)"
         R"("user":{"username":"s2301457","display-name":"Zo\u00eb \u0141\u00f3d\u017a","email":"s2301457@campus.example.ac.uk"},)"
         R"("device":{"require-validation":true,"allow-unmanaged":false,"check-interval":3600},)"
         R"("return-url":"https://portal.campus.example.ac.uk/api/client/return?session=9b8c7d6e5f4a3b2c1d0e",)"
         R"("request-url":"https://hub.campus.example.ac.uk/api/client/messages/5f4e3d2c1b0a"}},)"
         R"("signature":"Vx3b6tq0o2yH9yQm1P0mX4hR7kZc8sW2eL5nJ1fA6dG9uT3iB0vC4xE7rY2wQ8pK5mN1jH6gF3dS0aZ9lX7cVw==",)"
         R"("sign_kid":"campus-2026-01"})";
}

struct Fixture {
  std::string plaintext = typicalRequest();
  std::string password = lv::AesCrypto::seedPassword();
  std::string ciphertext = *lv::AesCrypto::aesEncrypt(plaintext, password);
  unsigned char key[32];
  std::string iv = lv::setting("LUMIVANE_ENVELOPE_IV", "Vc3&Jm7uLs=e5Qh2");

  Fixture() {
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.ciphertext.size()));
}
BENCHMARK(BM_BareOpensslDecrypt);

void BM_RequestDecryptParseCanonical(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto plaintext = lv::AesCrypto::aesDecrypt(f.ciphertext, f.password);
    auto request = lv::JsonSerialiser::getJsonRequest(*plaintext);
    auto canonical = lv::JsonSerialiser::getJsonString((*request)["client-action-request"]);
    benchmark::DoNotOptimize(canonical->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.ciphertext.size()));
}
BENCHMARK(BM_RequestDecryptParseCanonical);

// The parts on their own, to see where the time goes.
void BM_DecryptOnly(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(lv::AesCrypto::aesDecrypt(f.ciphertext, f.password));
}
BENCHMARK(BM_DecryptOnly);

void BM_ParseOnly(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(lv::JsonSerialiser::getJsonRequest(f.plaintext));
}
BENCHMARK(BM_ParseOnly);

void BM_CanonicalOnly(benchmark::State& state) {
  const auto request = *lv::JsonSerialiser::getJsonRequest(fixture().plaintext);
  const auto& object = request["client-action-request"];
  for (auto _ : state) benchmark::DoNotOptimize(lv::JsonSerialiser::getJsonString(object));
}
BENCHMARK(BM_CanonicalOnly);

// Keeps the time per iteration of each benchmark (the mean, when repeated) so the ratio
// can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
        nanoseconds[name] = run.GetAdjustedRealTime(), fromMean.insert(name);
      else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !fromMean.count(name))
        nanoseconds[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
  std::set<std::string> fromMean;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto bare = reporter.nanoseconds.find("BM_BareOpensslDecrypt");
  const auto full = reporter.nanoseconds.find("BM_RequestDecryptParseCanonical");
  if (bare != reporter.nanoseconds.end() && full != reporter.nanoseconds.end() && bare->second > 0) {
    std::printf("request of %zu bytes: decrypt+parse+canonical / bare decrypt = %.2fx (target: at most 3x)\n",
                fixture().plaintext.size(), full->second / bare->second);
  }
  benchmark::Shutdown();
  return 0;
}
