#pragma once

#include "kvtcore/String.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace KVTCore {
class tKVTOwnedBufferList;
struct unzEntryInformation;
} // namespace KVTCore

namespace EnsembleCli {

// What the checks ahead may take on.
struct EntriesAheadLimits {
    std::uint32_t entries = 65535;                  // results kept
    std::uint32_t entryBytes = 65536;               // an entry's stored and inflated size each
    std::uint64_t bytes = std::uint64_t(256) << 20; // stored bytes read and inflated in all
};

// A package's small plain entries (stored or deflated, not encrypted)
// checked whole on a thread of their own, in archive order, while the load
// reads its manifest: each one inflated and its size and CRC-32 verified
// against its directory record, only the figures kept. A load that prints
// each resource's size and CRC takes the result for the very entry it has
// opened (its local header offset and directory fields), and reads any
// other entry itself, so every error is its own read's. The worker reads
// the load's own open file, never the path again, through a copy of the
// load's index that shares its directory's bytes.
class EntriesAhead {
public:
    using Limits = EntriesAheadLimits;

    EntriesAhead() = default;
    EntriesAhead(const EntriesAhead&) = delete;
    EntriesAhead& operator=(const EntriesAhead&) = delete;
    ~EntriesAhead() { stop(); }

    // Starts checking the archive whose index the load holds its file open
    // with (copied on this thread; name: the package's path, as the zip
    // layer takes it, not opened again). Once only; false when no worker
    // runs.
    bool start(const KVTCore::tKVTOwnedBufferList* index, KVTCore::KVTString name, Limits limits = Limits());
    bool started() const noexcept { return _worker.joinable() || _ended; }
    // The size and CRC of the entry whose record the caller's open gave,
    // when the worker checked that very entry cleanly; never waits (but
    // when made to, for tests). Called from one thread.
    bool take(const KVTCore::unzEntryInformation& record, std::uint64_t& size, std::uint32_t& crc) noexcept;
    // Ends the worker and waits for it; idempotent.
    void stop() noexcept;

    // For tests: take waits until the worker has ended.
    void awaitWorker(bool on) noexcept { _await = on; }
    // Results taken so far.
    std::uint32_t taken() const noexcept { return _taken; }

private:
    struct Checked {
        std::uint32_t offset = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
    };
    void _run(KVTCore::tKVTOwnedBufferList& index, const KVTCore::KVTString& name, Limits limits) noexcept;
    // The checks are over: take no longer waits.
    void _finish() noexcept;
    void _check(KVTCore::tKVTOwnedBufferList& index, const KVTCore::KVTString& name, Limits limits);

    // Made by the worker, then published with the first result.
    std::unique_ptr<Checked[]> _table;
    std::atomic<Checked*> _published{nullptr};
    std::atomic<std::uint32_t> _count{0};
    std::atomic<bool> _done{false};
    // Set by the load's thread: end now; and one past the offset of the
    // last entry it opened (0: none), which the worker stops behind.
    std::atomic<bool> _stop{false};
    std::atomic<std::uint64_t> _loadAt{0};
    std::thread _worker;
    bool _ended = false;
    bool _await = false;
    std::uint32_t _taken = 0;
};

} // namespace EnsembleCli
