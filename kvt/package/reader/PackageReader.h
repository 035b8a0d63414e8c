#pragma once

#include "kvtcore/File.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/OwnedBufferList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KVTCore {
class KVTInputStream;
class KVTTempFile;
class KVTUnzippingInputStream;
class KVTZipFileDescriptor;
} // namespace KVTCore

namespace KVTToolkit {

class KVTManifest;
class KVTManifestReader;
class KVTSectionBuilder;

// The read side of a package file: a 12-byte header followed by a zip
// archive. Used by one thread at a time; several streams it hands out may be
// read at once: each owns its own archive handle, but while the package is
// held open a stream may borrow the one kept handle, given back when the
// stream is destroyed.
class KVTPackageReader {
public:
    // Bytes of the package header.
    static constexpr std::size_t HeaderBytes = 12;

    // Package types (PackageInfo::type).
    enum PackageType : std::uint32_t {
        Package = 0,
        EncryptedPackage = 1,
        Q2DStream = 2,
        ClassicPackage = 3,
        PlainZip = 4,
        Unknown = 5,
    };

    // What a package file is: the header's version (600 for 06.00, 0 when the
    // header carries none), the package type and, from version 6.01 on, the
    // id of the document interface whose ".TYPEINFO" entry the archive holds.
    struct PackageInfo {
        std::uint32_t version = 0;
        std::uint32_t type = Unknown;
        KVTCore::KVTString documentType;
    };

    // Prefix of the temporary files that hold cached entries.
    static constexpr const wchar_t* TempFilePrefix = L"_kvtpkgreader_";

    // For subclasses that serve entries themselves.
    KVTPackageReader();
    KVTPackageReader(const KVTCore::KVTFile& packageFile, const KVTCore::KVTString& password);
    KVTPackageReader(const KVTPackageReader&) = delete;
    KVTPackageReader& operator=(const KVTPackageReader&) = delete;
    // Removes every temporary file of cached entries.
    virtual ~KVTPackageReader();

    // A new stream over the named entry's bytes; the caller deletes it. With
    // cache, the bytes are copied into a temporary file as they are read;
    // once the entry has been read to its end and found intact, later cached
    // requests for the same entry (however its separators are spelled) are
    // served from that file. A request without cache always reads the
    // archive, unless a subclass registered the name itself. A cache file
    // that cannot be written leaves the entry served uncached.
    virtual KVTCore::KVTInputStream* extract(const KVTCore::KVTString& name, bool cache);

    // An entry name as the archive's lookups match it: leading separators
    // dropped, '/' read as '\', letters as they are, every other byte kept
    // (a NUL too). None for a name no lookup ever matches (longer than a
    // zip record holds, 65,535 bytes). Loaders that meet entries
    // themselves match them by this rule.
    static std::optional<std::string> EntryKey(std::string_view bytes);

    // Classifies the 12 header bytes; never fails.
    static void parsePackageHeader(const unsigned char* header, PackageInfo& info) noexcept;
    // The same of a file's first bytes, read without the archive (a file
    // shorter than the header raises KVTIOException "Invalid KVT file").
    static void readPackageHeader(const KVTCore::KVTFile& file, PackageInfo& info);

    // The password of later extracts; streams already handed out keep theirs.
    // Entries cached under another password are dropped.
    void setPassword(const KVTCore::KVTString& password);

    // Reads the header and, for a package, its document type and whether it
    // is encrypted; the result is kept and copied into info.
    void getPackageInfo(PackageInfo& info);

    // The manifest, read on the first call (the filter then sees every item)
    // and owned by the reader. A read that fails keeps nothing, so the next
    // call reads again.
    KVTManifest* getManifest(KVTManifestReader* filter = nullptr);
    // The manifest's text is read whole and parsed in one piece (the parser
    // then counts no lines) unless this is unset before the first
    // getManifest: then in blocks, as a manifest too large to hold whole
    // always is; the two reads give the same manifest.
    void setManifestReadWhole(bool whole) noexcept { _manifestReadWhole = whole; }

    // The section builder, made on first use; owned by the reader.
    KVTSectionBuilder* getSectionBuilder();

    const KVTCore::KVTFile& packageFile() const noexcept { return _packageFile; }
    // The zip layer's index of the package file, for callers that walk its
    // archive themselves (unzLocal_OpenFile): the directory the reader read
    // serves them while the file is unchanged.
    KVTCore::tKVTOwnedBufferList& entryIndex() noexcept { return _index; }

    // One open of the package while it lives (a load): the file is checked
    // at the first entry read, and every later read takes the same file
    // without asking its path again. Without one, each read checks the path
    // still names the file read before, unchanged.
    class HeldOpen {
    public:
        explicit HeldOpen(KVTPackageReader& reader) noexcept : _reader(reader) { _reader._index.holdFile(); }
        // The last one closes the archive kept open for the reads.
        ~HeldOpen()
        {
            _reader._index.releaseFile();
            if (!_reader._index.fileHeld())
                _reader._heldArchive.reset();
        }
        HeldOpen(const HeldOpen&) = delete;
        HeldOpen& operator=(const HeldOpen&) = delete;

    private:
        KVTPackageReader& _reader;
    };

protected:
    // A new descriptor of the package archive, open for reading; the caller
    // deletes it.
    virtual KVTCore::KVTZipFileDescriptor* _open();
    void _makeSectionBuilder();
    // The password later extracts use.
    const KVTCore::KVTString& password() const noexcept { return _password; }

    // Entry name to the temporary file holding its bytes; owned.
    KVTCore::KVTStringKeySkipList<KVTCore::KVTTempFile*> _extracted;

private:
    class CachingStream;
    friend class CachingStream;

    // A caching stream that read its entry whole under password hands its
    // file over here.
    void _adoptCachedEntry(const KVTCore::KVTString& key, KVTCore::KVTTempFile* file,
                           const KVTCore::KVTString& password) noexcept;
    // extract, whose standard library's failures are the caller's to turn
    // into the toolkit's.
    KVTCore::KVTInputStream* _extract(const KVTCore::KVTString& name, bool cache);
    // A new stream on the named entry, straight from the archive.
    KVTCore::KVTUnzippingInputStream* _extractEntry(const KVTCore::KVTString& name);
    // The cache's key of an entry name: the name as the archive stores and
    // finds it.
    static KVTCore::KVTString _cacheKey(const KVTCore::KVTString& name);

    KVTCore::KVTFile _packageFile;
    KVTCore::KVTString _password;
    PackageInfo _info;
    KVTSectionBuilder* _sectionBuilder = nullptr;
    KVTManifest* _manifest = nullptr;
    bool _manifestReadWhole = true;
    KVTCore::tKVTOwnedBufferList _index;
    // While the package is held open, the archive that serves one extract
    // after another, lent to each stream in turn.
    std::shared_ptr<KVTCore::KVTZipFileDescriptor> _heldArchive;
    // Keys of the entries in _extracted that this class cached, with the
    // password each was read under.
    KVTCore::KVTStringKeySkipList<KVTCore::KVTString> _cachedUnder;
    // Caching streams still alive, told when the reader goes first.
    CachingStream* _cachingStreams = nullptr;
};

} // namespace KVTToolkit
