#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lv::uninstaller {

// A file's bytes as they were read, with the SHA-256 digest of exactly those bytes.
struct DigestedFile {
  std::string content;
  std::string digest;  // 64 lowercase hexadecimal digits
};

// Reads the file in chunks of 4096 bytes until a read returns no data, hashing as it
// goes. Nothing when the file cannot be opened or read.
std::optional<DigestedFile> readAndDigest(const std::filesystem::path& path);

// The digest alone (`sha256HashOfFileAtPath:`).
std::optional<std::string> sha256HashOfFileAtPath(const std::filesystem::path& path);

}  // namespace lv::uninstaller
