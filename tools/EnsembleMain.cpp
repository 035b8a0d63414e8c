#include "tools/cli/Info.h"

#include <iostream>

int main(int argc, char** argv) { return EnsembleCli::run(argc, argv, std::cout, std::cerr); }
