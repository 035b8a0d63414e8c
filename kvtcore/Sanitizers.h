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
