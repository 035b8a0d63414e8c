#pragma once

// What the document targets share: a private temporary folder (every file a
// document makes lands there, so what is left is seen), the registry in
// memory (no settings of the user's read or written), an apartment, the
// temporary-file manager, and the sibling stand-ins writing to a log that
// each input empties.

#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "fuzz/ScratchFolder.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace KVTFuzz {

inline const std::string& DocumentFolder()
{
    static const std::string folder = [] {
        const std::string& pattern = ScratchFolder("kvt-documents");
        KVTPlatform::RegistryUseMemory();
        if (FAILED(CoInitialize(nullptr)) || FAILED(OvRegisterTempFileMgrStandIn()))
            std::abort();
        return pattern;
    }();
    return folder;
}

inline OvCallLog& DocumentLog()
{
    static OvCallLog log;
    DocumentFolder();
    OvSiblingStandIns().log = &log;
    log.clear();
    return log;
}

// Files of the folder other than the input.
inline int FilesLeft(const std::string& input)
{
    int left = 0;
    DIR* folder = opendir(DocumentFolder().c_str());
    if (folder == nullptr)
        std::abort();
    while (dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && DocumentFolder() + "/" + name != input)
            ++left;
    }
    closedir(folder);
    return left;
}

} // namespace KVTFuzz
