#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lv {

// The system's type identifiers for the files the installers meet, and conformance
// between them (the Mac's uniform type identifiers).
namespace filetypes {

inline constexpr char kApplicationBundle[] = "com.apple.application-bundle";
inline constexpr char kDiskImage[] = "public.disk-image";
inline constexpr char kInstallerPackage[] = "com.apple.installer-package-archive";
inline constexpr char kElectronicPublication[] = "org.idpf.epub-container";
inline constexpr char kPdf[] = "com.adobe.pdf";
inline constexpr char kZipArchive[] = "public.zip-archive";

// The type of the file at `path` (links are not followed), as the system gives it: by the
// name's extension, and for a folder by the ".app" extension and the bundle's Info.plist.
// The content only refuses a type: a file whose content contradicts its name is plain
// data ("public.data"). Nothing when the file is missing.
std::optional<std::string> typeOfFile(const std::filesystem::path& path);
// Whether `type` is `parent` or conforms to it ("com.adobe.pdf" conforms to "public.data").
bool conformsTo(std::string_view type, std::string_view parent);
// typeOfFile:conformsToType:
bool typeOfFile(const std::filesystem::path& path, std::string_view conformsToType);

}  // namespace filetypes
}  // namespace lv
