#include "Tls.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace hubsim {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey() {
  // P-256: quick to generate, so every test can have a CA of its own.
  Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!k) throw std::runtime_error("key generation failed");
  return k;
}

// The context names issuer and subject, which the "hash" subject key identifier and the "keyid"
// authority key identifier are computed from.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad certificate extension");
  // X509_add_ext stores its own copy, so the extension built here is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer == nullptr means self-signed: the subject is its own issuer and `issuerKey` must be the
// key being certified.
Cert makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey) {
  Cert c(X509_new(), X509_free);
  // The value 2 selects X.509 v3, which extensions require.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 16-byte serial positive as an ASN.1 INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Validity starts an hour in the past, so a client whose clock is slightly behind still accepts
  // the certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  // Five years in seconds: 60·60·24·365·5 = 157,680,000.
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 60L * 60 * 24 * 365 * 5);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("hubsim"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // The issuer name is copied from the signer's subject, which is the certificate itself for the
  // CA.
  X509* signer = issuer != nullptr ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
  // The CA gets its subject key identifier so that the leaf's "keyid" authority identifier,
  // computed from the issuer, has something to refer to.
  if (issuer == nullptr) {
    addExt(c.get(), c.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), c.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(c.get(), c.get(), NID_subject_key_identifier, "hash");
  } else {
    addExt(c.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(c.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExt(c.get(), issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // The subject alternative names are what a TLS client matches the host against, here both
    // localhost and 127.0.0.1.
    addExt(c.get(), issuer, NID_authority_key_identifier, "keyid");
  }
  if (X509_sign(c.get(), issuerKey, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  return c;
}

// Writes either a certificate (when `cert` is set) or an unencrypted private key; the file is
// closed before a write failure is reported.
void writePem(const std::filesystem::path& p, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + p.string());
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

// All three files must exist for reuse; if any is missing, a new CA is made and every file is
// rewritten, so clients must trust the new ca.pem.
TlsFiles ensureTestCa(const std::filesystem::path& stateDir) {
  auto dir = stateDir / "tls";
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  if (std::filesystem::exists(files.caCert) && std::filesystem::exists(files.serverCert) &&
      std::filesystem::exists(files.serverKey))
    return files;
  std::filesystem::create_directories(dir);
  Key caKey = newKey();
  Cert ca = makeCert(caKey.get(), "hubsim test CA", nullptr, caKey.get());
  Key serverKey = newKey();
  Cert server = makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());
  // The CA's private key is not kept: nothing else is ever signed with it.
  writePem(files.serverKey, nullptr, serverKey.get());
  // ca.pem is written last, so an interrupted run leaves at least one file missing and the next
  // call generates everything again.
  writePem(files.serverCert, server.get(), nullptr);
  writePem(files.caCert, ca.get(), nullptr);
  return files;
}

}  // namespace hubsim
