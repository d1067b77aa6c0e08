#pragma once

// Whether this translation unit is built with AddressSanitizer, as KESTREL_ADDRESS_SANITIZER
// (1 or 0). The sanitizer tracks only the system allocator's blocks, so such builds serve
// the default allocator from there. gcc and MSVC define __SANITIZE_ADDRESS__; clang answers
// through __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef KESTREL_ADDRESS_SANITIZER
#define KESTREL_ADDRESS_SANITIZER 0
#endif
