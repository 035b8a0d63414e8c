#pragma once

// Files of this process may grow to `bytes` only while it lives: a write
// beyond fails as on a full disk (EFBIG, SIGXFSZ ignored), in a scratch
// folder of the test's own rather than on a device.

#include <sys/resource.h>

#include <csignal>

namespace KVTTest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        _set = ::getrlimit(RLIMIT_FSIZE, &_before) == 0;
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = _before;
        small.rlim_cur = bytes;
        _set = _set && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        if (_set)
            ::setrlimit(RLIMIT_FSIZE, &_before);
        std::signal(SIGXFSZ, _handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set() const { return _set; }

private:
    struct rlimit _before {};
    void (*_handler)(int) = SIG_DFL;
    bool _set = false;
};

} // namespace KVTTest
