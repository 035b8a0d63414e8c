#pragma once

#include "kvtcore/CoreMemory.h"

namespace KVTCore {

// The fixed table of the MIME types of package resources and their file
// extensions. Looked up in one direction only: type to extension.
class KVTMIME : public virtual KVTCoreMemory {
public:
    // The extension (static text, without the dot) for the type, or null
    // when the type is not in the table. Exact, case-sensitive comparison.
    static const wchar_t* GetExtension(const wchar_t* mimeType);

private:
    KVTMIME() = delete;
};

} // namespace KVTCore
