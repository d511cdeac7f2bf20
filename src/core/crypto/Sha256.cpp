/*
 * Computes SHA-256 through OpenSSL's digest API and writes it as lowercase hex. Sha256 keeps the
 * digest context behind a private Context and an ok_ flag. Any failed step clears the flag, after
 * which updates do nothing and hexDigest gives nothing; reset starts a new digest on the same
 * context. sha256HashOfData and sha256HashOfFile feed one Sha256, the latter in 64 KiB reads.
 */
#include "core/crypto/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <openssl/evp.h>

namespace lv {

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // If the context could not be created or initialised, ok_ is false and every later call does
  // nothing.
  ok_ = context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

// Re-initialises the existing context, which also makes the object usable again after hexDigest.
void Sha256::reset() {
  ok_ = context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::update(std::string_view bytes) {
  // A failed update clears ok_, so one bad piece spoils the whole digest.
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Sha256::hexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) != 1) return std::nullopt;
  // After finalising, the context cannot take more input until reset.
  ok_ = false;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    // Each byte becomes two digits, high nibble first: 0xa7 becomes "a7".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0xf];
  }
  return out;
}

std::optional<std::string> sha256HashOfData(const std::optional<std::string_view>& bytes) {
  if (!bytes) return std::nullopt;
  Sha256 hash;
  hash.update(*bytes);
  return hash.hexDigest();
}

std::optional<std::string> sha256HashOfFile(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from reaching programs started by exec while it is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 hash;
  std::array<char, 64 * 1024> chunk{};
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A read interrupted by a signal is retried instead of counting as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // a folder, or a read error
    if (n <= 0) break;
    hash.update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  // A read error gives nothing, even when some bytes were already hashed.
  return ok ? hash.hexDigest() : std::nullopt;
}

}  // namespace lv
