#include "tools/cli/Info.h"
#include "kvtcore/FreedMemory.h"

#ifdef KVT_WITH_MIMALLOC
#include <mimalloc.h>
#endif

#include <csignal>
#include <iostream>
#include <malloc.h>

int main(int argc, char** argv)
{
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
                                      [] { mi_option_set(mi_option_decommit_delay, delay); }});
#else
    // The C library keeps up to the trim threshold above free at the top of
    // its heap, and free pages below it: given back when such a step ends.
    KVTCore::KVTSetFreedMemoryPolicy({nullptr, [] { malloc_trim(0); }});
#endif
    return EnsembleCli::run(argc, argv, std::cout, std::cerr);
}
