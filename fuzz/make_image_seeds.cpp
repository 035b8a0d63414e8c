// Writes the tests' small image files into a folder, as fuzz seeds.

#include "tests/tegula/support/ImageFileBuilders.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (const auto& [name, bytes] : TegulaTest::sampleFiles())
        failures += TegulaTest::writeFile(std::string(argv[1]) + "/" + name, bytes) ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
