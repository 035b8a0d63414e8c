#include "tools/cli/Info.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv)
{
    // A file that may grow no further fails its write (and the command says
    // so) rather than killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return EnsembleCli::run(argc, argv, std::cout, std::cerr);
}
