#pragma once

#include "kvtapp/Loader.h"
#include "kvtcore/File.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/kvtapp/support/RecordingHandler.h"

#include <string>

namespace KVTTest {

// A package written into a scratch folder and a loader opened on it with a
// recording handler registered. The loader goes first, then the handler,
// the file and the folder with the reader's temporary files.
struct LoaderRun {
    explicit LoaderRun(const PackageBuilder& package, const std::string& name = "p.kvt")
        : path(folder.file(name))
    {
        package.write(path);
        file = KVTCore::KVTFile(path.c_str());
        recorder.registerOn(loader);
        loader.open(file);
    }
    // A file of exactly these bytes.
    explicit LoaderRun(const std::string& bytes) : path(folder.file("p.kvt"))
    {
        WriteFile(path, bytes);
        file = KVTCore::KVTFile(path.c_str());
        recorder.registerOn(loader);
        loader.open(file);
    }

    ScratchFolder folder;
    std::string path;
    KVTCore::KVTFile file;
    RecordingHandler recorder;
    KVTApplicationFramework::KVTAppLoader loader;
};

} // namespace KVTTest
