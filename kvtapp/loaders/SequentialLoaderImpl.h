#pragma once

#include "kvtapp/Loader.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace KVTCore {
class KVTInputStream;
class KVTTempFile;
class KVTZipFileDescriptor;
} // namespace KVTCore

namespace KVTToolkit {
class KVTContentManager;
class KVTManifest;
class KVTSection;
} // namespace KVTToolkit

namespace KVTApplicationFramework {

// Loads a package that arrives as a forward-only stream: the 12 header
// bytes, then the zip local records in the order they lie, never seeking.
// Each entry is announced as it comes; wanted ones are copied into
// temporary files, which _DistributedPackageReader serves to the receivers
// (checked against the entry's CRC-32 and size) until the loader goes.
class KVTAppSequentialLoaderImpl : public KVTAppLoader::Impl, public KVTCore::KVTOwner {
public:
    // What an entry's local header (or data descriptor) says of its data.
    struct EntryFormat {
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
    };

    // A package reader without an archive: entries come from the temporary
    // files the loader registered, read as their method says.
    class _DistributedPackageReader : public KVTToolkit::KVTPackageReader {
    public:
        _DistributedPackageReader() = default;

        // A new stream over the entry's uncompressed bytes (the cache flag
        // does not matter); its last read checks CRC-32 and size. A name
        // never registered reaches _open. Names registered in another case
        // or with other separators are found too.
        KVTCore::KVTInputStream* extract(const KVTCore::KVTString& name, bool cache) override;
        // Registers the entry's data, which the reader then owns, replacing
        // an earlier registration of the name.
        void cache(const KVTCore::KVTString& name, KVTCore::KVTTempFile* file, const EntryFormat& format);

    protected:
        KVTCore::KVTZipFileDescriptor* _open() override;

    private:
        KVTCore::KVTStringKeySkipList<EntryFormat> _formats;
        // Folded, normalised name to the first name registered under it.
        KVTCore::KVTStringKeySkipList<KVTCore::KVTString> _byFoldedName;
    };

    KVTAppSequentialLoaderImpl(KVTAppLoader* loader, KVTCore::KVTInputStream* stream);
    // Deletes the sections it built and still owns, then every temporary file.
    ~KVTAppSequentialLoaderImpl() override;

    KVTToolkit::KVTSection::Factory*
    addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory) override;
    bool load() override;

    // A new stream over the entry href of the _DistributedPackageReader that
    // token is; the caller deletes it. Valid while the loader lives.
    static KVTCore::KVTInputStream* _ExtractResource(void* token, const KVTCore::KVTString& href);

    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

    // The entry name as the zip layer finds it (separators normalised), and
    // that with ASCII letters folded to upper case.
    static std::string NormalName(const KVTCore::KVTString& name);
    static std::string FoldedName(const KVTCore::KVTString& name);

private:
    struct Record {
        EntryFormat format;
        std::uint16_t nameLength = 0;
        std::uint16_t extraLength = 0;
        KVTCore::KVTString name;
    };

    bool _load_Header();
    // Reads one local header with its name and extra field.
    void _load_FileHeader(Record& record);
    bool _load_Entry(Record& record);
    bool _load_Manifest(Record& record);
    bool _load_Content(Record& record);
    bool _load_Resource(Record& record);
    // Copies the entry's data into a temporary file and registers it.
    bool _load_CacheFile(Record& record, KVTToolkit::KVTSection* section, bool progress);
    // Drops the entry's data, then its data descriptor.
    void _skipUnprocessedBytes(Record& record);
    void _load_DataDescriptor(Record& record);
    void _drainStream();

    // Reads exactly bytes, however the stream splits them.
    void _read(void* buffer, std::size_t bytes);
    void _drop(std::uint64_t bytes);
    unsigned char* _block();

    KVTToolkit::KVTManifest* _manifest = nullptr;
    // The manager of the manifest once read (the reader's); before, the one
    // made for contents met first, owned here until the manifest takes it.
    KVTToolkit::KVTContentManager* _contentManager = nullptr;
    bool _ownsContentManager = false;
    _DistributedPackageReader _reader;
    // Section name to section; null: its entries are skipped. Every section
    // here is observed, and the ones built here are owned until taken over.
    KVTCore::KVTStringKeySkipList<KVTToolkit::KVTSection*> _sections;
    // Normal names of the entries met, of every kind: the first one wins.
    std::unordered_set<std::string> _met;
    unsigned char* _buffer = nullptr;
};

} // namespace KVTApplicationFramework
