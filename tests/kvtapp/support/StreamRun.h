#pragma once

#include "kvtapp/Loader.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtapp/support/ForwardStream.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/kvtapp/support/RecordingHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace KVTTest {

// The bytes of a package as the builder writes it.
inline std::string PackageBytes(const PackageBuilder& package)
{
    ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    package.write(path);
    return ReadFile(path);
}

// A loader opened on a forward-only stream over the bytes, with a recording
// handler registered. The scratch folder is the temporary folder throughout,
// so that temporary files can be counted; the loader goes first.
struct StreamRun {
    explicit StreamRun(const std::string& bytes, std::size_t maxChunk = 7, std::uint32_t seed = 1)
        : stream(bytes, maxChunk, seed)
    {
        recorder.registerOn(loader);
        loader.open(&stream, false);
    }

    ScratchFolder folder;
    ForwardStream stream;
    RecordingHandler recorder;
    KVTApplicationFramework::KVTAppLoader loader;
};

} // namespace KVTTest
