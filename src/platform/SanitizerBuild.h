#pragma once
// Whether this build runs under a sanitizer, for GCC and Clang alike (Clang does not define
// GCC's __SANITIZE_*__ macros). A sanitizer build's programs carry its option variables.
#if defined(__SANITIZE_ADDRESS__)
#define LV_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define LV_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(LV_ADDRESS_SANITIZER)
#define LV_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(LV_THREAD_SANITIZER)
#define LV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define LV_UNDEFINED_SANITIZER 1
#endif
#endif

namespace lv {
#if defined(LV_ADDRESS_SANITIZER) || defined(LV_THREAD_SANITIZER) || defined(LV_UNDEFINED_SANITIZER)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
}  // namespace lv
