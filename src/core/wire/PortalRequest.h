#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lv {

// A decrypted portal request as the intake reads it: checked, logged and its signed text
// written from a light parse, with the dictionary the handlers take built only when asked
// for, which the intake does once the signature has passed. Every result is the one
// JsonSerialiser gives for the same text; documents the light parse cannot reproduce
// exactly (fractions, numbers beyond 64 bits, anything it refuses) are read by
// JsonSerialiser itself. Lives on one thread.
class PortalRequest {
 public:
  // Nothing exactly where JsonSerialiser::getJsonRequest gives nothing.
  static std::optional<PortalRequest> read(std::string_view plaintext);

  PortalRequest(PortalRequest&&) noexcept;
  PortalRequest& operator=(PortalRequest&&) noexcept;
  ~PortalRequest();

  // `lead`, then the dictionary's compact text as the log shows it (the JSON library's
  // dump).
  std::string description(std::string_view lead = {}) const;
  // The canonical text of "client-action-request", what the portal signs
  // (JsonSerialiser::getJsonString).
  std::optional<std::string> canonicalText() const;
  // The members the signature check reads: "signature", "sign_kid" and the
  // "institution-id" of "client-action-request", each where the request has it.
  nlohmann::json signatureMembers() const;
  // The whole document.
  nlohmann::json document() const;

 private:
  struct Tree;
  PortalRequest() = default;
  std::unique_ptr<Tree> tree_;
  nlohmann::json reference_;  // the document, when JsonSerialiser read it
};

}  // namespace lv
