#include "kvtcore/Synchronization.h"

#include "kvtcore/Exception.h"

// Reported under the unit name the Windows form carries, so that logs read
// the same on every platform.
#define KVT_SOURCE_UNIT L"kvtcore/win32/Signal"

namespace KVTCore {

void KVTSignal::init()
{
    if (_event)
        KVT_THROW(KVTIllegalStateException, L"Signal already initialized", "KVTCore::KVTSignal::init");
    // Unnamed, so there is no narrow or wide form to choose between.
    _event = KVTKernelEvent::create();
    if (!_event)
        KVT_THROW(KVTUnexpectedException, L"Failed to create event", "KVTCore::KVTSignal::init");
}

void KVTSignal::destroy()
{
    _event.reset();
}

KVTKernelEvent& KVTSignal::_handle(const char* function)
{
    if (!_event)
        KVT_THROW(KVTIllegalStateException, L"Signal not initialized", function);
    return *_event;
}

bool KVTSignal::wait(std::uint32_t milliseconds)
{
    KVTKernelEvent& event = _handle("KVTCore::KVTSignal::wait");
    return event.wait(milliseconds == 0 ? KVTKernelInfinite : milliseconds) == KVTKernelWait::Signalled;
}

bool KVTSignal::raise()
{
    _handle("KVTCore::KVTSignal::raise").set();
    return true;
}

} // namespace KVTCore
