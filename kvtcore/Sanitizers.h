#pragma once

// KVT_THREAD_SANITIZER is 1 in a build under the thread sanitizer, by either
// compiler: gcc says so by __SANITIZE_THREAD__, clang only by __has_feature.
#if defined(__SANITIZE_THREAD__)
#define KVT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVT_THREAD_SANITIZER 1
#endif
#endif
#ifndef KVT_THREAD_SANITIZER
#define KVT_THREAD_SANITIZER 0
#endif

// KVT_ADDRESS_SANITIZER is 1 in a build under the address sanitizer, told
// the same two ways.
#if defined(__SANITIZE_ADDRESS__)
#define KVT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVT_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KVT_ADDRESS_SANITIZER
#define KVT_ADDRESS_SANITIZER 0
#endif
