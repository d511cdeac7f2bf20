#include "uninstaller/ScriptDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace lv::uninstaller {
namespace {

constexpr std::size_t kChunk = 4096;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<DigestedFile> readAndDigest(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  DigestedFile out;
  std::array<char, kChunk> chunk{};
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a folder, or a read error: no digest
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    out.content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  out.digest.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) out.digest += fmt::format("{:02x}", digest[i]);
  return out;
}

std::optional<std::string> sha256HashOfFileAtPath(const std::filesystem::path& path) {
  auto file = readAndDigest(path);
  if (!file) return std::nullopt;
  return std::move(file->digest);
}

}  // namespace lv::uninstaller
