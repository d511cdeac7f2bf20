// Stand-in for macOS "productsign": signs a package made by our pkgbuild (format in
// common/Package.h) by adding the "Signature" member.
//
//   productsign --sign IDENTITY IN.pkg OUT.pkg
//
// IDENTITY names two PEM files, as a keychain identity names a certificate and its key:
// "IDENTITY.cert.pem" holds the signing certificate, optionally followed by the
// intermediate certificates to carry in the signature, and "IDENTITY.key.pem" its private
// key. The signature is a detached DER CMS SignedData (SHA-256) over the package's
// manifest. A package that is already signed is refused.
//
// Exit status 0 on success ("productsign: Wrote signed product archive to OUT.pkg"),
// 1 on failure ("productsign: error: ..." on standard error); OUT is written only on success.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/Archive.h"
#include "common/Package.h"
#include "core/crypto/PackageSignature.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "Usage: productsign --sign IDENTITY IN.pkg OUT.pkg\n"
    "IDENTITY names IDENTITY.cert.pem (the signing certificate, then any intermediate\n"
    "certificates) and IDENTITY.key.pem (its private key).\n";

int fail(const std::string& message) {
  std::cerr << "productsign: error: " << message << "\n";
  return 1;
}

std::string opensslError() {
  unsigned long code = ERR_get_error();
  char buffer[256] = {};
  if (code != 0) ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return buffer;
}

struct Identity {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* chain = sk_X509_new_null();
  ~Identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
  }
};

bool loadIdentity(const std::string& identity, Identity& out, std::string& error) {
  const std::string certFile = identity + ".cert.pem";
  const std::string keyFile = identity + ".key.pem";
  std::unique_ptr<BIO, decltype(&BIO_free)> certs(BIO_new_file(certFile.c_str(), "rb"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new_file(keyFile.c_str(), "rb"), BIO_free);
  if (!certs) return error = "cannot read " + certFile, false;
  if (!key) return error = "cannot read " + keyFile, false;
  out.cert = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
  if (out.cert == nullptr) return error = certFile + " holds no certificate", false;
  while (X509* extra = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) sk_X509_push(out.chain, extra);
  ERR_clear_error();
  out.key = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
  if (out.key == nullptr) return error = keyFile + " holds no private key", false;
  if (X509_check_private_key(out.cert, out.key) != 1)
    return error = "the key in " + keyFile + " does not belong to the certificate", false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string identity;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (args[i] == "--sign" && i + 1 < args.size()) {
      identity = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::cerr << kUsage;
      return 1;
    } else {
      files.push_back(args[i]);
    }
  }
  if (identity.empty() || files.size() != 2) {
    std::cerr << kUsage;
    return 1;
  }
  const fs::path in = files[0], out = files[1];

  Identity id;
  std::string error;
  if (!loadIdentity(identity, id, error)) return fail(error);
  auto manifest = lv::readPackageManifest(in, error);
  if (!manifest) return fail(in.string() + ": " + error);
  if (manifest->signature) return fail(in.string() + " is already signed");

  std::unique_ptr<BIO, decltype(&BIO_free)> content(
      BIO_new_mem_buf(manifest->text.data(), static_cast<int>(manifest->text.size())), BIO_free);
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(id.cert, id.key, id.chain, content.get(), CMS_DETACHED | CMS_BINARY), CMS_ContentInfo_free);
  if (!cms) return fail("cannot sign: " + opensslError());
  unsigned char* der = nullptr;
  const int size = i2d_CMS_ContentInfo(cms.get(), &der);
  if (size <= 0) return fail("cannot encode the signature: " + opensslError());
  const std::string signature(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);

  standins::ZipWriter writer(out, in);
  if (!writer.addData(standins::package::kSignature, signature, 0100644, 0) || !writer.close())
    return fail(writer.error());
  std::cout << "productsign: Wrote signed product archive to " << out.string() << "\n";
  return 0;
}
