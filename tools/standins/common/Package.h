#pragma once
// The installer package format that pkgbuild writes and installer reads (ours; a zip
// archive with the member conventions of Archive.h):
//
//   "PackageInfo"   first member, stored: an XML property list
//                   {"format-version": 1, "identifier": <id>, "version": <version>,
//                    "install-location": <absolute folder the payload goes to>}
//   "Payload/..."   the files, folders and links installed below "install-location"
//   "Scripts/..."   optional; "Scripts/preinstall" and "Scripts/postinstall" are run by
//                   installer before and after the payload, with the arguments
//                   <package path> <install location> <target volume> and "/" as the system
//                   root; a non-zero status fails the install
//   "Signature"     optional, always the last member: a DER-encoded CMS SignedData,
//                   detached, over the manifest text made of one line per other member in
//                   archive order: "<lowercase hex SHA-256 of its content>  <member name>\n".
//                   productsign adds it; installer does not read it.
//
// A package is recognised by its first member: a zip whose first local header names
// "PackageInfo".
namespace standins::package {

inline constexpr char kInfo[] = "PackageInfo";
inline constexpr char kPayload[] = "Payload/";
inline constexpr char kScripts[] = "Scripts/";
inline constexpr char kSignature[] = "Signature";
inline constexpr int kFormatVersion = 1;

}  // namespace standins::package
