/*
 * Reads an installer package, a zip archive, and decides whether its signature is trusted.
 * readPackageManifest opens the archive once and visits members in archive order. It hashes each
 * with Sha256 through readMember and writes one manifest line per member, keeping the bounded
 * bytes of a "Signature" member, which must come last. checkPackageSignature takes that result and
 * parses the signature as detached CMS SignedData. It verifies it over the manifest text, requires
 * exactly one signer, and chains that signer to the PEM anchors given. Finally it demands a single
 * organisational unit equal to the team identifier. Each refusal goes through refuse, which
 * empties OpenSSL's error queue so nothing lingers for later callers.
 */
#include "core/crypto/PackageSignature.h"

#include <minizip/unzip.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/Sha256.h"

namespace lv {
namespace {

// Compared exactly, case included. A member such as "dir/Signature" is hashed like any other.
constexpr char kSignatureMember[] = "Signature";
// A CMS signature with a short chain is a few KiB; anything near this is not one.
constexpr std::size_t kMaxSignatureBytes = 1 << 20;
// Read buffer size for members: 64 KiB per unzReadCurrentFile call.
constexpr std::size_t kChunk = 1 << 16;

// Binds the OpenSSL free function at compile time, so each unique_ptr alias stays one pointer
// wide.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// CMS_get1_certs hands over a stack holding its own certificate references. pop_free releases each
// certificate and then the stack.
struct CertStack {
  STACK_OF(X509)* stack = nullptr;
  ~CertStack() {
    if (stack != nullptr) sk_X509_pop_free(stack, X509_free);
  }
};

// file is null when the archive cannot be opened; readPackageManifest checks this before any other
// call.
struct Unzip {
  unzFile file;
  explicit Unzip(const std::filesystem::path& p) : file(unzOpen64(p.c_str())) {}
  ~Unzip() {
    if (file != nullptr) unzClose(file);
  }
};

// Drains the whole OpenSSL error queue, joining entries with "; ", so the queue is empty
// afterwards.
std::string opensslError() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!text.empty()) text += "; ";
    text += buffer.data();
  }
  return text.empty() ? std::string("no further detail") : text;
}

// Reads the current member to its end; `keep` receives the bytes when given (bounded),
// the digest always. False for a damaged member (CRC, inflate) or an oversized kept one.
bool readMember(unzFile zip, std::string& digest, std::string* keep) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  Sha256 hash;
  bool ok = true;
  std::vector<char> buffer(kChunk);
  // A negative count is a read error (inflate or data). Zero is the member's end. Both leave the
  // loop.
  while (ok) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) ok = false;
    if (n <= 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (keep != nullptr) {
      // The limit is checked before appending, so exactly 1 MiB, sixteen full chunks, is kept. One
      // byte more sets ok to false and ends the loop.
      if (keep->size() + static_cast<std::size_t>(n) > kMaxSignatureBytes) ok = false;
      else keep->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  // Closing checks the CRC once the member was read to its end.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  auto hex = hash.hexDigest();
  // The digest is finalised even after a failure, but a failed read or a failed hash both give
  // false.
  if (!ok || !hex) return false;
  digest = std::move(*hex);
  return true;
}

std::string subjectOf(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The subject is written in RFC 2253 form. An empty string stands for any failure to print it.
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Every organisational unit of the subject.
std::vector<std::string> organisationalUnits(X509* cert) {
  std::vector<std::string> units;
  X509_NAME* name = X509_get_subject_name(cert);
  // Each call returns the next OU entry after i, starting from -1, and -1 when none is left.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, i)) >= 0;) {
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the copy. A negative size means conversion failed and that
    // entry is skipped; freeing the null pointer is then harmless.
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    if (size >= 0) units.emplace_back(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
  }
  return units;
}

// Returns a problem description, or nothing once at least one certificate was added. Reading stops
// at the first block that does not parse as a certificate.
std::optional<std::string> loadAnchors(X509_STORE* store, const std::filesystem::path& file) {
  Bio bio(BIO_new_file(file.c_str(), "rb"));
  if (!bio) return "the trust anchor " + file.string() + " cannot be read";
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store keeps its own reference, so this loop's reference is released at once.
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (added == 0) return "the trust anchor " + file.string() + " holds no certificate";
  return std::nullopt;
}

// Clears the error queue so that a refusal never leaves OpenSSL errors behind.
PackageSignatureCheck refuse(std::string reason, std::string signer = {}) {
  ERR_clear_error();
  return {false, std::move(reason), std::move(signer)};
}

}  // namespace

std::optional<PackageManifest> readPackageManifest(const std::filesystem::path& package, std::string& error) {
  Unzip zip(package);
  if (zip.file == nullptr) {
    error = "the package is not a readable archive";
    return std::nullopt;
  }
  PackageManifest manifest;
  int rc = unzGoToFirstFile(zip.file);
  for (; rc == UNZ_OK; rc = unzGoToNextFile(zip.file)) {
    unz_file_info64 info{};
    std::array<char, 4096> rawName{};
    // A name that fills the buffer may have been cut short, so anything of 4095 bytes or more is
    // refused. The longest accepted name is 4094 bytes.
    if (unzGetCurrentFileInfo64(zip.file, &info, rawName.data(), rawName.size() - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        info.size_filename >= rawName.size() - 1) {
      error = "a member name cannot be read";
      return std::nullopt;
    }
    const std::string name(rawName.data(), info.size_filename);
    // Checked before the member is read: once "Signature" has been seen, any further member fails
    // the whole read.
    if (manifest.signature) {
      error = "the signature is not the last member";
      return std::nullopt;
    }
    // A line break would let one name write extra manifest lines. A NUL would cut the name short
    // in the manifest.
    if (name.find_first_of("\n\r") != std::string::npos || name.find('\0') != std::string::npos) {
      error = "a member name holds a line break";
      return std::nullopt;
    }
    std::string digest;
    const bool isSignature = name == kSignatureMember;
    std::string signature;
    if (!readMember(zip.file, digest, isSignature ? &signature : nullptr)) {
      error = "member " + name + " is damaged";
      return std::nullopt;
    }
    // A member with external_fa 0x01ed0000 named "bin/tool" adds "<64 hex digits>  01ed0000
    // bin/tool\n".
    if (isSignature) manifest.signature = std::move(signature);
    else manifest.text += fmt::format("{}  {:08x}  {}\n", digest, info.external_fa, name);
  }
  // The loop also ends on a code other than end-of-list, which means the archive directory could
  // not be walked.
  if (rc != UNZ_END_OF_LIST_OF_FILE) {
    error = "the archive is damaged";
    return std::nullopt;
  }
  return manifest;
}

PackageSignatureCheck checkPackageSignature(const std::filesystem::path& package,
                                            const PackageSigningRequirement& requirement) {
  std::string error;
  auto manifest = readPackageManifest(package, error);
  if (!manifest) return refuse("The package cannot be read: " + error);
  if (!manifest->signature) return refuse("The package is not signed.");

  const auto& der = *manifest->signature;
  // A read-only view over the signature bytes; manifest outlives both BIOs.
  Bio derBio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  Cms cms(derBio ? d2i_CMS_bio(derBio.get(), nullptr) : nullptr);
  if (!cms) return refuse("The package signature is not a CMS structure: " + opensslError());
  // Only SignedData without embedded content is accepted, so the signed bytes must be the manifest
  // rebuilt from the archive.
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1)
    return refuse("The package signature is not a detached CMS signature.");

  // The signature over the manifest first; the signer's chain is checked below against
  // the maker's anchor alone, not the system's authorities.
  Bio content(BIO_new_mem_buf(manifest->text.data(), static_cast<int>(manifest->text.size())));
  // With no store and CMS_NO_SIGNER_CERT_VERIFY, this checks only that the signature matches the
  // manifest. CMS_BINARY passes the text unchanged instead of converting line endings.
  if (!content ||
      CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return refuse("The package signature does not match its content: " + opensslError());
  // The returned stack is new and must be freed, but the certificates in it still belong to cms.
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  const int signerCount = signers != nullptr ? sk_X509_num(signers) : 0;
  if (signerCount != 1) {
    if (signers != nullptr) sk_X509_free(signers);
    return refuse("The package signature has " + std::to_string(signerCount) + " signers instead of one.");
  }
  X509* signer = sk_X509_value(signers, 0);
  // Takes a reference of its own so signerCert holds the signer independently of the freed stack.
  X509_up_ref(signer);
  sk_X509_free(signers);
  std::unique_ptr<X509, Deleter<X509, X509_free>> signerCert(signer);
  const std::string subject = subjectOf(signer);

  Store store(X509_STORE_new());
  if (!store) return refuse("Cannot check the signer: " + opensslError(), subject);
  if (auto problem = loadAnchors(store.get(), requirement.trustAnchor)) return refuse("Cannot check the signer: " + *problem, subject);
  // Certificates carried in the signature are offered as untrusted intermediates; the stack is
  // null when it carries none.
  CertStack intermediates{CMS_get1_certs(cms.get())};
  StoreCtx ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, intermediates.stack) != 1)
    return refuse("Cannot check the signer: " + opensslError(), subject);
  // Whatever the anchor file holds is trusted as it is, a root or not.
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()), X509_V_FLAG_PARTIAL_CHAIN);
  // Chaining uses only the anchors loaded above. With the partial-chain flag, an anchor that is
  // not self-signed still ends the chain.
  if (X509_verify_cert(ctx.get()) != 1)
    return refuse("The signer " + subject + " does not chain to the trust anchor: " +
                      X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())),
                  subject);

  const auto units = organisationalUnits(signer);
  // Exactly one organisational unit, byte-for-byte equal. Two units are refused even if one
  // matches.
  if (units.size() != 1 || units.front() != requirement.teamIdentifier)
    return refuse("The signer " + subject + " is not of the team " + requirement.teamIdentifier + ".", subject);
  // Success also leaves the error queue empty; the signer's subject goes back for the log.
  ERR_clear_error();
  return {true, {}, subject};
}

}  // namespace lv
