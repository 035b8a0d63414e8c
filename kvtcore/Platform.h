#pragma once

namespace KVTCore {

class KVTPlatform {
public:
    // True on the old Windows 9x family, where only narrow file and thread
    // calls exist. Never the case on the platforms this library runs on.
    static bool IsWindows9x() noexcept { return false; }
};

} // namespace KVTCore
