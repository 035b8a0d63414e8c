#include "tools/cli/Info.h"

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
    return EnsembleCli::run(argc, argv, std::cout, std::cerr);
}
