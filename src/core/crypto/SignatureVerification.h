#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv {

// Checks the institution's Ed25519 signature over a request's canonical text.
// Every key is taken as Ed25519: "crv" is not compared and the thumbprint was checked
// when the key was fetched.
class SignatureVerification {
 public:
  using LoggingCallback = std::function<void(const std::string&)>;

  // signature: standard Base64; publicKey: a dictionary with "x" (Base64 of the 32 raw
  // key bytes) and "crv".
  bool isSignatureValidWithValid(const std::string& signature, const std::string& message,
                                 const nlohmann::json& publicKey, const std::string& sha256,
                                 const LoggingCallback& loggingCallback) const;
};

}  // namespace lv
