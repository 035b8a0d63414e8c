#include "EnsembleViewer/shell/ImagingLock.h"

std::mutex& OvImagingLock() noexcept
{
    // Never destroyed: a user may still end its session during exit.
    static std::mutex* const lock = new std::mutex;
    return *lock;
}
