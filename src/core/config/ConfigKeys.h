#pragma once

namespace lv::config {

// Sections and keys of the admin and user configuration files, shared by every reader
// and writer of them.
inline constexpr const char* kEnvironment = "environment";
inline constexpr const char* kBehavior = "behavior";
inline constexpr const char* kFlags = "flags";
inline constexpr const char* kInstitutionId = "institution-id";
inline constexpr const char* kBaseUrl = "BaseUrl";
inline constexpr const char* kCentralApi = "CentralApi";
inline constexpr const char* kApplicationPath = "ApplicationPath";
inline constexpr const char* kUseNewOsArchOptions = "use-new-os-arch-options";
// How a missing value reads as text.
inline constexpr const char* kNullText = "(null)";

}  // namespace lv::config
