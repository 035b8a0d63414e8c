#include "tools/cli/EntriesAhead.h"

#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/unzip.h"

#include <algorithm>
#include <utility>

using namespace KVTCore;
using KVTZipFormat::FlagEncrypted;
using KVTZipFormat::MethodDeflated;
using KVTZipFormat::MethodStored;

namespace EnsembleCli {

bool EntriesAhead::start(const tKVTOwnedBufferList* index, KVTString name, Limits limits)
{
    if (started() || index == nullptr || !index->openFile())
        return false;
    try {
        // Copied here, where the load changes it: the worker's own, its
        // directory's bytes shared. Freed with the thread, once the load
        // has ended.
        auto own = std::make_unique<tKVTOwnedBufferList>();
        if (!own->copyOf(*index)) {
            _ended = true;
            return false;
        }
        _worker = std::thread([this, own = std::move(own), name = std::move(name), limits]() {
            _run(*own, name, limits);
        });
    } catch (...) {
        // No thread to be had: the load reads every entry itself.
        _ended = true;
        return false;
    }
    return true;
}

void EntriesAhead::stop() noexcept
{
    _stop.store(true, std::memory_order_relaxed);
    _stop.notify_all();
    if (_worker.joinable()) {
        _worker.join();
        _ended = true;
    }
}

bool EntriesAhead::take(const unzEntryInformation& record, std::uint64_t& size, std::uint32_t& crc) noexcept
{
    if (!started())
        return false;
    // Awaited, the worker goes through every entry: the load tells it
    // nothing of where it is.
    if (_await) {
        _done.wait(false, std::memory_order_acquire);
    } else {
        const std::uint64_t at = std::uint64_t(record.localHeaderOffset) + 1;
        if (at > _loadAt.load(std::memory_order_relaxed))
            _loadAt.store(at, std::memory_order_relaxed);
    }
    // The count first: the table it counts was published before it.
    const std::uint32_t count = _count.load(std::memory_order_acquire);
    if (count == 0)
        return false;
    const Checked* table = _published.load(std::memory_order_acquire);
    // Kept in rising offsets.
    const Checked* end = table + count;
    const Checked* found = std::lower_bound(table, end, record.localHeaderOffset,
                                            [](const Checked& c, std::uint32_t offset) { return c.offset < offset; });
    if (found == end || found->offset != record.localHeaderOffset || found->crc != record.crc ||
        found->compressedSize != record.compressedSize || found->uncompressedSize != record.uncompressedSize ||
        found->method != record.method || found->flags != record.flags)
        return false;
    size = found->uncompressedSize;
    crc = found->crc;
    ++_taken;
    return true;
}

void EntriesAhead::_run(tKVTOwnedBufferList& index, const KVTString& name, Limits limits) noexcept
{
    // Any doubt ends the checks: the load reads the rest itself.
    try {
        _check(index, name, limits);
    } catch (...) {
    }
    _finish();
}

void EntriesAhead::_finish() noexcept
{
    _done.store(true, std::memory_order_release);
    _done.notify_all();
}

void EntriesAhead::_check(tKVTOwnedBufferList& index, const KVTString& name, Limits limits)
{
    // Held, the copy opens the load's open file: every read goes to that
    // file, none asks the path, and the directory is not read again.
    index.holdFile();
    std::unique_ptr<unzArchive, int (*)(unzArchive*)> archive(unzLocal_OpenFile(name, &index), unzCloseArchive);
    // What the worker made goes only once the load has ended: the same
    // memory freed by this thread while the load ran made a 20,000-sheet
    // load some 10% slower.
    struct Hold {
        EntriesAhead& ahead;
        ~Hold()
        {
            ahead._finish();
            ahead._stop.wait(false, std::memory_order_relaxed);
        }
    } const hold{*this};
    if (!archive)
        return;
    const std::uint32_t capacity = std::min(unzEntryCount(archive.get()), limits.entries);
    if (capacity == 0)
        return;
    _table.reset(new Checked[capacity]);
    _published.store(_table.get(), std::memory_order_release);
    std::uint64_t budget = limits.bytes;
    std::uint32_t count = 0;
    unsigned char block[16384];
    for (int result = unzFirstEntry(archive.get()); result == ZipOk && count < capacity;
         result = unzNextEntry(archive.get())) {
        if (_stop.load(std::memory_order_relaxed))
            return;
        unzEntryInformation info;
        if (unzEntryInfo(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != ZipOk)
            return;
        // In archive order only, ahead of the load.
        if (count > 0 && info.localHeaderOffset <= _table[count - 1].offset)
            return;
        if (_loadAt.load(std::memory_order_relaxed) > info.localHeaderOffset)
            return;
        if ((info.flags & FlagEncrypted) != 0 || (info.method != MethodStored && info.method != MethodDeflated) ||
            info.compressedSize > limits.entryBytes || info.uncompressedSize > limits.entryBytes)
            continue;
        // What is read and what is inflated both count: entries the load
        // never opens are checked too, so their work is bounded here.
        const std::uint64_t cost = std::uint64_t(info.compressedSize) + info.uncompressedSize;
        if (cost > budget)
            return;
        budget -= cost;
        if (unzOpenEntryUTF8(archive.get(), "") != ZipOk)
            continue;
        std::uint64_t read = 0;
        long got = 0;
        while ((got = unzReadEntry(archive.get(), block, sizeof block)) > 0)
            read += static_cast<std::uint64_t>(got);
        std::uint32_t crc = 0;
        const bool clean = got == 0 && read == info.uncompressedSize && unzEntryVerifiedCrc(archive.get(), &crc) &&
                           crc == info.crc;
        unzCloseEntry(archive.get());
        if (!clean)
            continue;
        _table[count] = Checked{info.localHeaderOffset, crc, info.compressedSize, info.uncompressedSize, info.method,
                                info.flags};
        _count.store(++count, std::memory_order_release);
    }
}

} // namespace EnsembleCli
