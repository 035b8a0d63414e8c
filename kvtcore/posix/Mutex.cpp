#include "kvtcore/Synchronization.h"

#include "kvtcore/Exception.h"

// Reported under the unit name the Windows form carries, so that logs read
// the same on every platform.
#define KVT_SOURCE_UNIT L"kvtcore/win32/Mutex"

namespace KVTCore {

void KVTThreadMutex::init()
{
    if (_section)
        KVT_THROW(KVTUnexpectedException, L"Mutex already initialized", "KVTCore::KVTThreadMutex::init");
    _section.emplace();
}

void KVTThreadMutex::destroy()
{
    _section.reset();
}

KVTKernelCriticalSection& KVTThreadMutex::_held(const char* function)
{
    if (!_section)
        KVT_THROW(KVTUnexpectedException, L"Mutex not initialized", function);
    return *_section;
}

void KVTThreadMutex::lock()
{
    _held("KVTCore::KVTThreadMutex::lock").enter();
}

bool KVTThreadMutex::trylock()
{
    return _held("KVTCore::KVTThreadMutex::trylock").tryEnter();
}

bool KVTThreadMutex::unlock()
{
    if (!_held("KVTCore::KVTThreadMutex::unlock").leave())
        KVT_THROW(KVTIllegalStateException, L"Mutex not held by the calling thread",
                  "KVTCore::KVTThreadMutex::unlock");
    return true;
}

} // namespace KVTCore
