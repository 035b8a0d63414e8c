#pragma once

#include "platform/kernel/Files.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace KVTTest {
// The package tests' ScratchFolder has the same name: a namespace of its own
// keeps the two apart in a program that links both.
inline namespace PlatformScratch {

// A fresh folder below /tmp, removed with everything in it when the test ends.
struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        char name[] = "/tmp/kvt-platform-XXXXXX";
        const char* made = ::mkdtemp(name);
        path = made != nullptr ? made : "/tmp";
    }
    ~ScratchFolder()
    {
        if (path != "/tmp")
            std::system(("rm -rf '" + path + "'").c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Writes a file below the folder and answers its path, wide.
    std::wstring file(const std::string& name, const std::string& text) const
    {
        const std::string full = path + "/" + name;
        std::ofstream(full, std::ios::binary) << text;
        return KVTPlatform::WidePath(full);
    }
};

} // namespace PlatformScratch
} // namespace KVTTest
