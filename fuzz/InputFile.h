#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/ScratchFolder.h"

namespace KVTFuzz {

// Writes the input to a file named after the target in this process's
// scratch folder, and returns its path. A file that cannot be
// written stops the run: every later input would test nothing.
inline const std::string& WriteInputFile(const char* target, const std::uint8_t* data,
                                         std::size_t size)
{
    static const std::string path = ScratchFolder(target) + "/" + target + ".kvt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    return path;
}

} // namespace KVTFuzz
