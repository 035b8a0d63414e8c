/*
 * Passes each call to the source through _requireSource, so a null source is accepted at
 * construction and raises KVTNullPointerException at the first available, read or seek. A read
 * goes to the source, then the monitor, then the copy target; seek and available reach the source
 * alone, so the copy holds blocks in the order they were read, whatever their position.
 */
#include "kvtcore/MonitoredInputStream.h"

#include "kvtcore/Exception.h"

#define KVT_SOURCE_UNIT L"kvtcore/MonitoredInputStream"

namespace KVTCore {

KVTMonitoredInputStream::KVTMonitoredInputStream(KVTInputStream* source, bool own) noexcept
    : _source(source, own)
{
}

void KVTMonitoredInputStream::attach(KVTOutputStream* copyTarget, bool own)
{
    // Attaching the target already held deletes nothing and only updates its own flag; null ends
    // the copying.
    _copyTarget.reset(copyTarget, own);
}

void KVTMonitoredInputStream::setMonitor(Monitor* monitor, bool own)
{
    _monitor.reset(monitor, own);
}

KVTInputStream* KVTMonitoredInputStream::_requireSource(const char* function) const
{
    // The caller passes its own name, so the exception names the public method that was called.
    if (_source.get() == nullptr) {
        throw KVTNullPointerException(L"No underlying input stream", function, KVT_THROW_UNIT,
                                      __LINE__);
    }
    return _source.get();
}

std::size_t KVTMonitoredInputStream::available()
{
    return _requireSource("KVTCore::KVTMonitoredInputStream::available")->available();
}

std::size_t KVTMonitoredInputStream::read(void* buffer, std::size_t bytes)
{
    std::size_t count = _requireSource("KVTCore::KVTMonitoredInputStream::read")->read(buffer, bytes);
    // Runs before the copy, so the monitor also hears of a read whose copy then fails.
    if (Monitor* monitor = _monitor.get())
        monitor->notify(buffer, bytes, count);
    // If 4096 bytes are asked for and 100 read, the copy must take exactly 100; a read of 0 still
    // writes and flushes.
    if (KVTOutputStream* copy = _copyTarget.get()) {
        // A copy that took fewer bytes would be a cut copy that looks whole.
        if (copy->write(buffer, count) != count) {
            KVT_THROW(KVTIOException, L"Failed to copy the bytes read",
                      "KVTCore::KVTMonitoredInputStream::read");
        }
        copy->flush();
    }
    return count;
}

long KVTMonitoredInputStream::seek(int origin, long offset)
{
    return _requireSource("KVTCore::KVTMonitoredInputStream::seek")->seek(origin, offset);
}

} // namespace KVTCore
