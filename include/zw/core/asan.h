// ZW_ASAN is defined in builds with AddressSanitizer, whose poisoning calls
// are then at hand: the allocator poisons its quarantine, buffers the bytes
// nobody wrote yet.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZW_ASAN 1
#endif
#endif
#ifdef ZW_ASAN
#include <sanitizer/asan_interface.h>
#endif
