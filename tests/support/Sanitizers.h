#pragma once
// Whether this build runs under a sanitizer, for GCC and Clang alike (Clang does not define
// GCC's __SANITIZE_*__ macros).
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
