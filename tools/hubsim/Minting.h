#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "SimCrypto.h"
#include "State.h"

namespace hubsim {

// What the portal would put into a "tessarinehub://" link.
struct MintOptions {
  std::string action;
  std::string institution;
  std::optional<nlohmann::json> data;  // "request-data"; a default per action when absent
  std::string messageFormat = "1.1";
  std::optional<std::string> kid;      // which key signs; the current key when absent
  std::optional<std::string> signKid;  // "sign_kid" written, when it should lie
  bool withSignature = true;
  bool withSignKid = true;
  bool tamper = false;                 // change the signed object after signing
  nlohmann::json extra = nlohmann::json::object();  // more "client-action-request" members
};

// The request document: "client-action-request", "signature", "sign_kid".
nlohmann::json mintDocument(const State& state, const MintOptions& options, const std::string& base);
// Base64 of the encrypted document, without the scheme.
std::string sealDocument(const nlohmann::json& document, const EnvelopeParameters& params);

// Where an institution's Hub answers: <base>/hub/<hub-path>.
std::string hubUrl(const std::string& base, const nlohmann::json& institution);

}  // namespace hubsim
