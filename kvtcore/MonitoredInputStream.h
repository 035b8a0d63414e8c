#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/OwnedLink.h"
#include "kvtcore/Stream.h"

#include <cstddef>

namespace KVTCore {

// Forwards reads to a source, tells an optional monitor about every read and
// copies every block read to an optional output stream (one write and one
// flush per read), so a stream can be cached while it is consumed.
class KVTMonitoredInputStream : public KVTInputStream, public virtual KVTCoreMemory {
public:
    class Monitor {
    public:
        virtual ~Monitor() = default;
        // Called after every read with the caller's buffer, the bytes asked
        // for and the bytes read.
        virtual void notify(const void* buffer, std::size_t requested, std::size_t read) = 0;
    };

    KVTMonitoredInputStream(KVTInputStream* source, bool own) noexcept;
    ~KVTMonitoredInputStream() override = default;
    KVTMonitoredInputStream(const KVTMonitoredInputStream&) = delete;
    KVTMonitoredInputStream& operator=(const KVTMonitoredInputStream&) = delete;

    // Replaces the copy target; an owned previous one is deleted.
    void attach(KVTOutputStream* copyTarget, bool own);
    // Replaces the monitor; an owned previous one is deleted.
    void setMonitor(Monitor* monitor, bool own);

    std::size_t available() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    long seek(int origin, long offset) override;

private:
    KVTInputStream* _requireSource(const char* function) const;

    KVTOwnedLink<KVTInputStream> _source;
    KVTOwnedLink<Monitor> _monitor;
    KVTOwnedLink<KVTOutputStream> _copyTarget;
};

} // namespace KVTCore
