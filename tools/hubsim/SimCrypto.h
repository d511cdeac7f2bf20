#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// hubsim stands for the Hub and the portal's signer, which live outside the client.
// It therefore carries its own small envelope and canonical-text code instead of the
// client's, so that the tests check the two sides against each other.
namespace hubsim {

struct EnvelopeParameters {
  std::string password;
  std::string keyConstant;
  std::string iv;
  // Shipped values, overridable by the same environment settings the client honours.
  static EnvelopeParameters fromSettings();
};

std::optional<std::string> encrypt(const std::string& plain, const EnvelopeParameters& p);
std::optional<std::string> decrypt(const std::string& cipher, const EnvelopeParameters& p);
// Base64 of the encrypted bytes, as every body and portal URL carries it.
std::optional<std::string> sealText(const std::string& plain, const EnvelopeParameters& p);
std::optional<std::string> openText(const std::string& base64, const EnvelopeParameters& p);

// What the portal signs: compact, key-sorted, every UTF-16 unit above 0x7F as \uXXXX.
std::string canonicalText(const nlohmann::json& object);
// Base64 SHA-256 of the canonical {"crv","x"} of a key: the "xt#S256" of a key record.
std::string thumbprint(const std::string& crv, const std::string& x);
std::string sha256(const std::string& bytes);

// Ed25519 keys kept as PEM files in the state folder.
void generateEd25519(const std::filesystem::path& pemFile);
std::string ed25519PublicRaw(const std::filesystem::path& pemFile);
std::string ed25519Sign(const std::filesystem::path& pemFile, const std::string& message);

// "application/x-www-form-urlencoded" value decoding ('+' is a blank, %XX a byte).
std::optional<std::string> formDecode(const std::string& text);
std::string randomHex(int bytes);

}  // namespace hubsim
