#include "kvtcore/Synchronization.h"

#include "kvtcore/Exception.h"

// Reported under the unit name the Windows form carries, so that logs read
// the same on every platform.
#define KVT_SOURCE_UNIT L"kvtcore/win32/Semaphore"

namespace KVTCore {

void KVTSemaphore::init()
{
    if (_semaphore)
        KVT_THROW(KVTIllegalStateException, L"Semaphore already initialized", "KVTCore::KVTSemaphore::init");
    // Unnamed, so there is no narrow or wide form to choose between.
    _semaphore = KVTKernelSemaphore::create(_count, _count);
    if (!_semaphore)
        KVT_THROW(KVTUnexpectedException, L"Failed to initialize semaphore", "KVTCore::KVTSemaphore::init");
}

void KVTSemaphore::destroy()
{
    _semaphore.reset();
}

KVTKernelSemaphore& KVTSemaphore::_handle(const char* function)
{
    if (!_semaphore)
        KVT_THROW(KVTIllegalStateException, L"Semaphore not initialized", function);
    return *_semaphore;
}

void KVTSemaphore::lock()
{
    _handle("KVTCore::KVTSemaphore::lock").wait(KVTKernelInfinite);
}

bool KVTSemaphore::trylock()
{
    _handle("KVTCore::KVTSemaphore::trylock");
    KVT_THROW(KVTNotImplementedException, L"This feature is not available on Win32 systems",
              "KVTCore::KVTSemaphore::trylock");
}

bool KVTSemaphore::unlock()
{
    return _handle("KVTCore::KVTSemaphore::unlock").release(1);
}

} // namespace KVTCore
