#include "tools/cli/Info.h"
#include "tools/cli/Options.h"
#include "kvtcore/FreedMemory.h"
#include "kvtcore/PagesAhead.h"
#include "platform/gdi/LeakCheck.h"

#ifdef KVT_WITH_MIMALLOC
#include <mimalloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <new>
#include <strings.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef KVT_WITH_MIMALLOC
namespace {

// A load's segments come from one region whose pages are filled ahead of
// their use on a thread of its own: where freed memory goes back to a
// virtual machine's host, a page's first touch after that costs some 1 ms
// a megabyte, a third of a large load's time. The region is reserved only
// (the allocator's own fallback beyond it is as before), aligned as the
// allocator's segments are.
constexpr std::size_t RegionSize = std::size_t(1) << 30;
constexpr std::size_t RegionAlignment = std::size_t(64) << 20;

alignas(KVTCore::KVTPagesAhead) unsigned char AheadStorage[sizeof(KVTCore::KVTPagesAhead)];
KVTCore::KVTPagesAhead* Ahead = nullptr;

// The allocator's slow path runs every few kilobytes allocated: every 64th
// looks at the region.
void noteUse(bool, unsigned long long heartbeat, void*) noexcept
{
    if (heartbeat % 64 == 0)
        Ahead->noteUse();
}

// Under strict overcommit (mode 2) the kernel charges a reservation in full
// whatever its flags: a load would hold a gigabyte of commit to its end.
bool chargesReservations()
{
    const int file = open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char mode = 0;
    const bool read1 = read(file, &mode, 1) == 1;
    close(file);
    return read1 && mode == '2';
}

void fillPagesAhead()
{
    if (chargesReservations())
        return;
    void* mapped = mmap(nullptr, RegionSize + RegionAlignment, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + RegionAlignment - 1) & ~(RegionAlignment - 1);
    if (aligned != start)
        munmap(mapped, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + RegionSize), start + RegionAlignment - aligned);
    // Small pages until the filler finds large ones cheap (PagesAhead.h).
    void* region = reinterpret_cast<void*>(aligned);
    madvise(region, RegionSize, MADV_NOHUGEPAGE);
    if (!mi_manage_os_memory(region, RegionSize, true, true, true, -1)) {
        munmap(region, RegionSize);
        return;
    }
    Ahead = new (AheadStorage) KVTCore::KVTPagesAhead(region, RegionSize);
    if (Ahead->start())
        mi_register_deferred_free(noteUse, nullptr);
}

// A command that keeps what it allocates until it ends takes mimalloc's
// segments in large pages where the system gives them (transparent huge
// pages on request, or a reserved pool): one fault maps 2 MB instead of
// 4 KB, most of a large load's kernel time otherwise. Such segments are
// never given back before the end, so the commands that free much as they
// go keep small pages. Chosen before any library's initialiser runs, as
// the C++ library's first blocks make the first segment.
void chooseAllocatorPages(int argc, char** argv, char** environment)
{
    // The user's own choice stands, under either of the option's names and
    // in any case, as the allocator reads them.
    // The C library sets its environment only after this runs, and the
    // allocator, started here by the filler, reads its options from it once.
    if (environ == nullptr)
        environ = environment;
    constexpr const char* Given[] = {"MIMALLOC_LARGE_OS_PAGES=", "MIMALLOC_ALLOW_LARGE_OS_PAGES="};
    for (char** variable = environment; variable && *variable; ++variable)
        for (const char* name : Given)
            if (strncasecmp(*variable, name, std::strlen(name)) == 0)
                return;
    if (EnsembleCli::takesLargePages(argc, argv)) {
        mi_option_enable(mi_option_large_os_pages);
        if (EnsembleCli::fillsItsPagesAhead(argc, argv))
            fillPagesAhead();
    }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const ChooseAllocatorPages)(int, char**, char**) =
    chooseAllocatorPages;

} // namespace
#endif

int main(int argc, char** argv)
{
    // A standard stream the caller closed keeps its number, held by a
    // descriptor that can be neither read nor written: else the next file
    // opened (a package on the loading thread, an output being written)
    // takes it, and what the program prints goes there. Reading or writing
    // the stream still fails as a closed one does (EBADF).
    for (int stream = 0; stream <= 2; ++stream)
        if (::fcntl(stream, F_GETFD) < 0 && errno == EBADF) {
            const int held = ::open("/dev/null", O_PATH | O_CLOEXEC);
            if (held >= 0 && held != stream)
                ::close(held);
        }
    // A file that may grow no further fails its write (and the command says
    // so) rather than killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Blocks of up to 64 MB come from the heap and go back to it: a
    // package's listing frees large buffers that the next steps reuse,
    // instead of mapping fresh pages and unmapping them each time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#ifdef KVT_WITH_MIMALLOC
    // mimalloc gives a thread's freed pages back to the system only some
    // time after, at that thread's next allocations: during a step whose
    // memory the next threads cannot reuse, at once.
    static long delay = 0;
    KVTCore::KVTSetFreedMemoryPolicy({[] {
                                          delay = mi_option_get(mi_option_decommit_delay);
                                          mi_option_set(mi_option_decommit_delay, 0);
                                      },
                                      [] { mi_option_set(mi_option_decommit_delay, delay); },
                                      // The thread's pages that others freed go back now:
                                      // an idle thread runs no later decommit.
                                      [] {
                                          const long before = mi_option_get(mi_option_decommit_delay);
                                          mi_option_set(mi_option_decommit_delay, 0);
                                          mi_collect(false);
                                          mi_option_set(mi_option_decommit_delay, before);
                                      }});
#else
    // The C library keeps up to the trim threshold above free at the top of
    // its heap, and free pages below it: given back when such a step ends.
    KVTCore::KVTSetFreedMemoryPolicy({nullptr, [] { malloc_trim(0); }});
#endif
    EnsembleCli::endsWithItsCommand();
    EnsembleCli::StandardOutput output;
    return EnsembleCli::runLoadingDrawing(argc, argv, std::cout, std::cerr);
}
