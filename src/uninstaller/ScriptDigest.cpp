/*
 * Reads a file once and hashes exactly the bytes it collects, so the caller can check and then use
 * one copy that cannot differ from what was hashed. Fd closes the descriptor on every return path.
 */
#include "uninstaller/ScriptDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "core/crypto/Sha256.h"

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
  // O_CLOEXEC keeps the descriptor from leaking into a program started while it is open.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  Sha256 hash;
  DigestedFile out;
  std::array<char, kChunk> chunk{};
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    // A read interrupted by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a folder, or a read error: no digest
    if (n == 0) break;
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
    // The hash and the content take the same slice, so the digest always describes out.content.
    hash.update(bytes);
    out.content.append(bytes);
  }
  auto digest = hash.hexDigest();
  if (!digest) return std::nullopt;
  out.digest = std::move(*digest);
  return out;
}

std::optional<std::string> sha256HashOfFileAtPath(const std::filesystem::path& path) {
  auto file = readAndDigest(path);
  if (!file) return std::nullopt;
  return std::move(file->digest);
}

}  // namespace lv::uninstaller
