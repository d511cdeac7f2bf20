#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hubsim {

// Everything hubsim knows lives as files in one state folder, so that the CLI (mint,
// fault, queue) and a running server share it without a control protocol:
//   institutions.json   institutions, their keys, versioning documents, queued messages
//   keys/<id>/<kid>.pem Ed25519 private keys
//   faults.json         switched-on faults, read on every request
//   requests.jsonl      one line per request received
//   server.json         the URL of the last server started on this folder
//   tls/                test CA and server certificate
//   files/              served under /files/
class State {
 public:
  explicit State(std::filesystem::path dir);
  const std::filesystem::path& dir() const { return dir_; }

  nlohmann::json institutions() const;  // {"<id>": {...}}
  void saveInstitutions(const nlohmann::json& all) const;
  // Creates the institution with one signing key when it does not exist yet.
  void ensureInstitution(const std::string& id) const;
  std::optional<nlohmann::json> institution(const std::string& id) const;
  // A new key that becomes the first (current) one; earlier keys stay published after it.
  std::string rotateKey(const std::string& id) const;
  std::filesystem::path keyFile(const std::string& id, const std::string& kid) const;
  // The published key records: "kid", "kty", "crv", "x", "xt#S256", "use", "alg".
  nlohmann::json keyRecords(const std::string& id) const;
  // Gives the Hub a new path; the old one stops answering, as a Hub that moved.
  std::string moveHub(const std::string& id) const;
  std::string queueMessage(const std::string& id, const std::string& text) const;
  // Changes one product's entry of the institution's versioning document (for example a
  // remote-desktop client's "minimum-version"): `changes` are merged in (a null removes a
  // member); returns the entry as it is now.
  nlohmann::json changeVersioningEntry(const std::string& id, const std::string& product,
                                       const nlohmann::json& changes) const;

  nlohmann::json faults() const;  // {"<endpoint>": {...}}
  void saveFaults(const nlohmann::json& faults) const;

  std::optional<std::string> serverUrl() const;
  void saveServerUrl(const std::string& url) const;

  std::filesystem::path requestLog() const { return dir_ / "requests.jsonl"; }
  std::filesystem::path filesDir() const { return dir_ / "files"; }

 private:
  nlohmann::json readJson(const std::string& name, nlohmann::json fallback) const;
  void writeJson(const std::string& name, const nlohmann::json& value) const;
  std::filesystem::path dir_;
};

// The versioning document an institution starts with; "{base}" stands for the server URL.
nlohmann::json defaultVersioning();
// Replaces every "{base}" and "{hub}" in the strings of a document.
nlohmann::json expand(const nlohmann::json& doc, const std::string& base, const std::string& hub);
std::string expand(std::string text, const std::string& base, const std::string& hub);

}  // namespace hubsim
