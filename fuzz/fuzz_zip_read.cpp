// Reads the input as a zip archive (from memory, or from a file for some
// inputs): walks the central directory, then locates, opens and reads every
// entry without a password and with a fixed one. Only the toolkit's
// exceptions may leave the reader; anything else ends the run, and so does
// an entry delivered whole that a peer reading the same bytes would refuse
// (PeerCheck.h), or one read whole as stored that does not read whole, or
// a walk of the directory that lists other entries than the archive counts.

#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/unzip.h"

#include "PeerCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;

namespace {

// Bounds that keep one input quick: inflating lets a few kilobytes declare
// and deliver megabytes.
constexpr unsigned MaxEntries = 48;
constexpr std::size_t MaxBytesPerEntry = 1 << 20;

// True when the entry was delivered to its end.
bool readEntry(KVTUnzippingInputStream& stream, std::size_t chunk) {
    std::vector<char> buffer(chunk);
    std::size_t total = 0;
    while (total < MaxBytesPerEntry) {
        const std::size_t before = stream.available();
        const std::size_t n = stream.read(buffer.data(), buffer.size());
        if (n == 0) {
            if (before != 0)
                std::abort(); // the stream must not stop early without an error
            return true;
        }
        if (stream.available() != before - n)
            std::abort();
        total += n;
    }
    return false;
}

template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const KVTException&) {
    }
}

void exercise(KVTInputStream* source, const KVTString* path, std::size_t chunk, const PeerCheck::Archive& peerModel) {
    PeerCheck::Archive peer = peerModel;
    // The layer's walk, with the index the descriptor will reuse.
    tKVTOwnedBufferList index;
    std::vector<KVTString> names;
    guarded([&] {
        // The layer's handle is closed also when the source throws mid-walk.
        std::unique_ptr<unzArchive, int (*)(unzArchive*)> handle(
            source != nullptr ? unzLocal_OpenStream(source, &index) : unzLocal_OpenFile(*path, &index),
            unzCloseArchive);
        unzArchive* archive = handle.get();
        if (archive == nullptr)
            return;
        // Held against the peer only when both found the same end record.
        if (unzEndRecordPosition(archive) != peer.endRecord)
            peer.accepted = false;
        unsigned seen = 0;
        int r = unzFirstEntry(archive);
        for (; r == ZipOk && seen < MaxEntries; r = unzNextEntry(archive), ++seen) {
            unzEntryInformation info;
            char name[256];
            char comment[64];
            std::uint8_t extra[8];
            if (unzEntryInfo(archive, &info, name, sizeof name, extra, sizeof extra, comment, sizeof comment) != ZipOk)
                continue;
            names.emplace_back(name);
            // Read the current entry straight through the layer too.
            std::vector<char> buffer(chunk);
            bool whole = false;
            if (unzOpenEntryUTF8(archive, (seen & 1) ? "fuzz" : "") == ZipOk) {
                std::size_t total = 0;
                long n = 0;
                while (total < MaxBytesPerEntry && (n = unzReadEntry(archive, buffer.data(), buffer.size())) > 0)
                    total += static_cast<std::size_t>(n);
                whole = n == 0;
                if (whole)
                    PeerCheck::delivered(peer, static_cast<long>(seen));
            }
            unzCloseEntry(archive);
            // As stored, for a copy: delivered whole only where the entry
            // itself reads whole, so that no damaged entry is copied as good.
            if (info.uncompressedSize < MaxBytesPerEntry && unzOpenEntryUTF8(archive, "") == ZipOk) {
                long n = 0;
                while ((n = unzReadEntryRaw(archive, buffer.data(), buffer.size())) > 0) {
                }
                if (n == 0 && unzEntryRawRemaining(archive) == 0 && !whole)
                    std::abort();
            }
            unzCloseEntry(archive);
        }
        // An archive that opens lists every entry it counts, and no more.
        if (seen < MaxEntries && (r != ZipEndOfList || seen != unzEntryCount(archive)))
            std::abort();
        unzFirstEntryEncrypted(archive);
    });

    guarded([&] {
        std::unique_ptr<KVTZipFileDescriptor> d(
            source != nullptr ? new KVTZipFileDescriptor(source)
                              : new KVTZipFileDescriptor(KVTFile(*path), KVTZipFileDescriptor::UnzipMode));
        d->openIndexed(index);
        for (const KVTString& name : names) {
            guarded([&] {
                if (!d->locate(name))
                    return;
                d->encryptionState();
                for (const wchar_t* password : {L"", L"fuzz"}) {
                    guarded([&] {
                        std::unique_ptr<KVTUnzippingInputStream> s(d->unzip(name, KVTString(password)));
                        if (readEntry(*s, chunk))
                            PeerCheck::delivered(peer, PeerCheck::lookup(peer, KVTStringToUTF8(name)));
                    });
                }
            });
        }
        d->close();
    });
}

// The file form reads an anonymous memory file through its /proc path, so
// no run leaves files behind.
int scratchFile() {
    static const int fd = memfd_create("fuzz_zip_read", 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PeerCheck::Archive peer = PeerCheck::parse(data, size);
    // Read sizes from 1 byte to beyond a chunk, picked by the input's length.
    static const std::size_t chunks[] = {1, 7, 512, 4096, 16384, 70000};
    const std::size_t chunk = chunks[size % 6];
    if (size % 8 == 5 && scratchFile() >= 0) {
        const int fd = scratchFile();
        if (ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            const KVTString name(path.c_str());
            exercise(nullptr, &name, chunk, peer);
        }
        return 0;
    }
    KVTBufferInputStream source(data, size);
    exercise(&source, nullptr, chunk, peer);
    return 0;
}
