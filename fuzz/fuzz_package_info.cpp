// Bytes as a package file: getPackageInfo, then every entry extracted with
// and without the cache, with and without a password. Only the toolkit's
// exceptions may leave the toolkit, and no entry delivered whole may be one
// a peer reading the same bytes would refuse (PeerCheck.h).
#include "fuzz/InputFile.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/zip/unzip.h"
#include "tools/cli/Info.h"

#include "PeerCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace KVTCore;
using KVTToolkit::KVTPackageReader;

namespace {

// True when the stream was read to its end.
bool drain(KVTInputStream* stream)
{
    KVTPointer<KVTInputStream> owned(stream);
    char buffer[4096];
    // Entries are bounded by the input: no read may go on past the end.
    for (int i = 0; i < 4096; ++i)
        if (stream->read(buffer, sizeof buffer) == 0)
            return true;
    return false;
}

// The peer's view of the input, when the toolkit finds the same end record.
PeerCheck::Archive peerView(const std::uint8_t* data, std::size_t size)
{
    PeerCheck::Archive peer = PeerCheck::parse(data, size);
    try {
        KVTBufferInputStream source(data, size);
        unzArchive* archive = unzLocal_OpenStream(&source, nullptr);
        if (!archive || unzEndRecordPosition(archive) != peer.endRecord)
            peer.accepted = false;
        unzCloseArchive(archive);
    } catch (const KVTException&) {
        peer.accepted = false;
    }
    return peer;
}

void extractAll(KVTPackageReader& reader, const EnsembleCli::PackageReport& report,
                const PeerCheck::Archive& peer)
{
    std::size_t tried = 0;
    for (const EnsembleCli::EntryReport& entry : report.entries) {
        if (++tried > 32)
            break;
        KVTString name(std::string(entry.name).c_str());
        for (bool cache : {true, false, true}) {
            try {
                if (drain(reader.extract(name, cache)))
                    PeerCheck::delivered(peer, PeerCheck::lookup(peer, KVTStringToUTF8(name)));
            } catch (const KVTException&) {
            }
        }
        // A stream dropped half way must not leave a partial cache behind.
        try {
            KVTPointer<KVTInputStream> partial(reader.extract(name, true));
            char byte;
            partial->read(&byte, 1);
        } catch (const KVTException&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = KVTFuzz::WriteInputFile("fuzz_package_info", data, size);
    const PeerCheck::Archive peer = peerView(data, size);

    try {
        EnsembleCli::PackageReport report = EnsembleCli::inspect(path);
        EnsembleCli::formatJSON(report);
        EnsembleCli::formatText(report);
    } catch (const KVTException&) {
    }
    // The entries before a damaged part of the directory are still extracted.
    EnsembleCli::PackageReport report;
    try {
        EnsembleCli::listEntries(path, report);
    } catch (const KVTException&) {
    }
    for (const wchar_t* password : {L"", L"password"}) {
        try {
            KVTPackageReader reader(KVTFile(path.c_str()), KVTString(password));
            KVTPackageReader::PackageInfo info;
            reader.getPackageInfo(info);
            if (info.type > KVTPackageReader::Unknown)
                std::abort();
            extractAll(reader, report, peer);
        } catch (const KVTException&) {
        }
    }
    std::remove(path.c_str());
    return 0;
}
