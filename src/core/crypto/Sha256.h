#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lv {

// SHA-256 over bytes that arrive in pieces, written as 64 lowercase hexadecimal digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Starts again as if nothing had been given.
  void reset();
  // The digest of everything given so far; nothing when the hash could not be computed.
  // Ends the hash: later updates are ignored.
  std::optional<std::string> hexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ok_ = true;
};

// sha256HashOfData: the digest of `bytes`; nothing for no input.
std::optional<std::string> sha256HashOfData(const std::optional<std::string_view>& bytes);
// The digest of a file's contents, read in pieces (links are followed); nothing when it
// cannot be read.
std::optional<std::string> sha256HashOfFile(const std::filesystem::path& path);

}  // namespace lv
