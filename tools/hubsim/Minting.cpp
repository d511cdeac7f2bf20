/*
 * Builds the signed request document a portal link would carry and seals it. mintDocument reads
 * the institution and its key from State, fills "client-action-request", and signs its canonical
 * text with the chosen Ed25519 key; sealDocument encrypts the dumped document with the envelope
 * parameters. Both throw std::runtime_error instead of returning a partial result.
 */
#include "Minting.h"

#include <stdexcept>

#include "core/crypto/Base64.h"

namespace hubsim {

std::string hubUrl(const std::string& base, const nlohmann::json& institution) {
  return base + "/hub/" + institution.value("hub-path", std::string());
}

nlohmann::json mintDocument(const State& state, const MintOptions& o, const std::string& base) {
  state.ensureInstitution(o.institution);
  auto inst = state.institution(o.institution);
  // The default key is the first entry of the institution's "keys" array.
  std::string kid = o.kid.value_or(inst->at("keys").at(0).get<std::string>());
  auto keyFile = state.keyFile(o.institution, kid);
  if (!std::filesystem::exists(keyFile))
    throw std::runtime_error("institution " + o.institution + " has no key " + kid);

  std::string hub = hubUrl(base, *inst);
  nlohmann::json data;
  if (o.data) {
    data = expand(*o.data, base, hub);
  } else if (o.action == "validate") {
    // The session id carries 16 hex characters, and the return URL matches the Hub route serve
    // registers for validation returns.
    data = {{"session-id", "session-" + randomHex(8)}, {"return-url", hub + "/validation/return"}};
  } else {
    data = nlohmann::json::object();
  }

  nlohmann::json request = o.extra;
  // The fixed members are written after extra, so they win over any same-named member of extra.
  request["action"] = o.action;
  request["message-format"] = o.messageFormat;
  request["institution-id"] = o.institution;
  request["request-data"] = data;

  nlohmann::json doc = {{"client-action-request", request}};
  if (o.withSignature)
    doc["signature"] = lv::base64::encode(ed25519Sign(keyFile, canonicalText(request)));
  if (o.withSignKid) doc["sign_kid"] = o.signKid.value_or(kid);
  // Tampering happens after signing, so the signature no longer matches the signed object.
  if (o.tamper) doc["client-action-request"]["tampered"] = true;
  return doc;
}

std::string sealDocument(const nlohmann::json& document, const EnvelopeParameters& params) {
  auto sealed = sealText(document.dump(), params);
  if (!sealed) throw std::runtime_error("encryption failed");
  return *sealed;
}

}  // namespace hubsim
