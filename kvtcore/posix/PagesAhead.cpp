#include "kvtcore/PagesAhead.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>

namespace KVTCore {

namespace {

static_assert(sizeof(sem_t) <= 64 && alignof(sem_t) <= alignof(std::max_align_t));

bool InUse(const char* chunk) noexcept
{
    unsigned char pages[KVTPagesAhead::Chunk / 4096];
    if (mincore(const_cast<char*>(chunk), KVTPagesAhead::Chunk, pages) != 0)
        return false;
    for (unsigned char page : pages)
        if (page & 1)
            return true;
    return false;
}

long ThreadTime() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return long(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

KVTPagesAhead::KVTPagesAhead(void* region, std::size_t size, long slowChunk) noexcept
    : _region(static_cast<char*>(region)), _chunks(size / Chunk), _slowChunk(slowChunk)
{
    sem_init(reinterpret_cast<sem_t*>(_wake), 0, 0);
}

void KVTPagesAhead::noteUse() noexcept
{
    std::size_t armed = _armed.load(std::memory_order_relaxed);
    if (armed >= _chunks || !InUse(_region + armed * Chunk))
        return;
    if (_armed.compare_exchange_strong(armed, Used, std::memory_order_acq_rel))
        sem_post(reinterpret_cast<sem_t*>(_wake));
}

bool KVTPagesAhead::fillAhead() noexcept
{
    // The chunks in use, and the first to fill: the armed one's pages that
    // are not used yet are filled with the rest, and at the first step the
    // allocator's first chunk's.
    std::size_t used = _filled, from = _filled;
    if (_started) {
        if (_armed.load(std::memory_order_acquire) != Used)
            return false;
        ++used;
    } else if (_chunks == 0) {
        return false;
    } else {
        from = 0;
    }
    _started = true;
    const std::size_t to = std::min(_chunks, used + std::clamp(used, MinimumLead, MaximumLead));
    _armed.store(Unarmed, std::memory_order_relaxed);
    if (!_fill(from, to))
        return false;
    _filled = to;
    _arm();
    return true;
}

bool KVTPagesAhead::finished() const noexcept
{
    return _chunks == 0 || (_started && _armed.load(std::memory_order_acquire) == Unarmed);
}

bool KVTPagesAhead::_fill(std::size_t from, std::size_t to) noexcept
{
    // Chunk by chunk, so that the process's end waits for one at most.
    // A refusal (an older kernel's) ends the filling. The first chunk is
    // in use already, so in small pages: only the untouched ones beyond
    // tell what a large page costs, by the filler's own processor time
    // (not the time others ran).
    for (std::size_t chunk = from; chunk < to; ++chunk) {
        char* const start = _region + chunk * Chunk;
        const bool large = _large && chunk != from;
        const long before = large ? ThreadTime() : 0;
        if (large)
            madvise(start, Chunk, MADV_HUGEPAGE);
        while (madvise(start, Chunk, MADV_POPULATE_WRITE) != 0)
            if (errno != EINTR)
                return false;
        if (large && ThreadTime() - before > _slowChunk)
            _large = false;
    }
    return true;
}

void KVTPagesAhead::_arm() noexcept
{
    if (_filled >= _chunks)
        return;
    _armed.store(_filled, std::memory_order_release);
}

bool KVTPagesAhead::start() noexcept
{
    if (finished())
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    // The process's signals go to its other threads.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const bool made = pthread_create(
                          &thread, &attributes,
                          [](void* self) -> void* {
                              auto& ahead = *static_cast<KVTPagesAhead*>(self);
                              ahead.fillAhead();
                              while (!ahead.finished()) {
                                  while (sem_wait(reinterpret_cast<sem_t*>(ahead._wake)) != 0) {
                                  }
                                  ahead.fillAhead();
                              }
                              return nullptr;
                          },
                          this) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
    return made;
}

} // namespace KVTCore
