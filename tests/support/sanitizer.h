#pragma once
// DOCREG_ASAN is 1 in a build with AddressSanitizer, whose own shadow memory is
// no measure of a process's memory.

#if defined(__SANITIZE_ADDRESS__)
#define DOCREG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOCREG_ASAN 1
#endif
#endif
