#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lv {

// The installer package's own signature, as the system's package check reads it. A package
// is a zip archive whose optional last member "Signature" is a detached DER CMS SignedData
// over the manifest: one line per other member in archive order,
// "<lowercase hex SHA-256 of its content>  <its external attributes, 8 hex digits>  <member name>\n".
// The attributes hold the member's type and mode, which the installer honours: a member
// turned into a link or given a set-id bit no longer matches the signature.

struct PackageManifest {
  std::string text;                      // the signed manifest
  std::optional<std::string> signature;  // the "Signature" member, when there is one
};

// Reads every member once, in archive order. Nothing, with `error` set, for an archive that
// cannot be read, a damaged member, a member name holding a line break, or a "Signature"
// member that is not the last one.
std::optional<PackageManifest> readPackageManifest(const std::filesystem::path& package,
                                                   std::string& error);

// Whom a package must be signed by: a certificate chaining to one of the certificates in
// `trustAnchor` (PEM) whose subject's organisational unit is `teamIdentifier`.
struct PackageSigningRequirement {
  std::filesystem::path trustAnchor;
  std::string teamIdentifier;
};

struct PackageSignatureCheck {
  bool trusted = false;
  std::string reason;  // why not, for the log
  std::string signer;  // the signing certificate's subject, once the signature is valid
};

PackageSignatureCheck checkPackageSignature(const std::filesystem::path& package,
                                            const PackageSigningRequirement& requirement);

}  // namespace lv
