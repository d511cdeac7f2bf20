#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lv::test {

// A certificate authority and signing identities made with the openssl tool in `dir` for
// one test: what the maker's package-signing CA and its team certificates stand for.
class SigningAuthority {
 public:
  SigningAuthority(std::filesystem::path dir, std::string name);
  // The CA certificate (PEM): a trust anchor.
  std::filesystem::path certificate() const { return dir_ / (name_ + ".ca.pem"); }
  // A productsign identity (IDENTITY.cert.pem, IDENTITY.key.pem) whose certificate, issued
  // by this CA, has the organisational unit `team`.
  std::filesystem::path identity(const std::string& label, const std::string& team) const;

 private:
  std::filesystem::path dir_;
  std::string name_;
};

// A folder holding "Lumivane.app" at `version` whose executable is `executable` (copied),
// or, without one, a script that writes "<LUMIVANE_ROOT>/started-<version>" when run.
std::filesystem::path agentPayload(const std::filesystem::path& dir, const std::string& version,
                                   const std::optional<std::filesystem::path>& executable = std::nullopt);
// pkgbuild: the payload installed at /Applications, with scripts when given.
std::filesystem::path buildPackage(const std::filesystem::path& payload, const std::string& version,
                                   const std::filesystem::path& out,
                                   const std::optional<std::filesystem::path>& scripts = std::nullopt);
// productsign; fails the test when the tool fails.
std::filesystem::path signPackage(const std::filesystem::path& in, const std::filesystem::path& identity,
                                  const std::filesystem::path& out);
// A fake administrator prompt (LUMIVANE_PKEXEC): runs the tool, or is dismissed, and
// records each use in `<dir>/prompts`.
std::filesystem::path fakePkexec(const std::filesystem::path& dir, bool dismissed);

}  // namespace lv::test
