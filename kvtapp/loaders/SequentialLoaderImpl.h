#pragma once

#include "kvtapp/Loader.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace KVTCore {
class KVTInputStream;
class KVTTempFile;
class KVTZipFileDescriptor;
} // namespace KVTCore

namespace KVTToolkit {
class KVTContent;
class KVTContentManager;
class KVTManifest;
class KVTSection;
} // namespace KVTToolkit

namespace KVTApplicationFramework {

// Loads a package that arrives as a forward-only stream: the 12 header
// bytes, then the zip local records in the order they lie, never seeking.
// Each entry is announced as it comes; wanted ones are copied into regions
// of one temporary file, which _DistributedPackageReader serves to the
// receivers (checked against the entry's CRC-32 and size) until the loader
// goes. One file, not one an entry: the descriptors held stay few however
// many entries a package has.
class KVTAppSequentialLoaderImpl : public KVTAppLoader::Impl, public KVTCore::KVTOwner {
public:
    // What an entry's local header (or data descriptor) says of its data.
    struct EntryFormat {
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint16_t time = 0; // DOS time: an encrypted entry with a descriptor checks its password by it
        std::uint32_t crc = 0;
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
        // An encrypted entry's keys take its stored name when it carries
        // the toolkit's extra field.
        bool makerKeys = false;
        std::string storedName;
    };

    // A package reader without an archive: entries come from the regions of
    // its temporary files the loader registered, read as their method says,
    // decrypted with the reader's password.
    class _DistributedPackageReader : public KVTToolkit::KVTPackageReader {
    public:
        // Where an entry's data lies among the reader's files.
        struct Region {
            std::uint32_t file = 0;
            std::int64_t offset = 0;
            std::uint32_t size = 0;
        };
        class Files;

        _DistributedPackageReader();
        ~_DistributedPackageReader() override;

        // A new stream over the entry's uncompressed bytes (the cache flag
        // does not matter); its last read checks CRC-32 and size. A name is
        // found as the package reader finds it in an archive (EntryKey);
        // one never registered is not in the package.
        KVTCore::KVTInputStream* extract(const KVTCore::KVTString& name, bool cache) override;
        // Room for bytes at the end of the file written last (a new one when
        // they would carry it past the size range); write fills it.
        Region reserve(std::uint32_t bytes);
        void write(const void* data, std::size_t bytes);
        // Puts what was written where the region streams read it.
        void flush();
        // Gives up a region begun and never registered: a file that holds
        // nothing else goes at once.
        void discard(const Region& region);
        // Registers a region written and flushed, replacing an earlier
        // registration of the name.
        void cache(const KVTCore::KVTString& name, const Region& region, const EntryFormat& format);

    protected:
        KVTCore::KVTZipFileDescriptor* _open() override;

    private:
        struct Cached {
            EntryFormat format;
            Region region;
        };
        // Shared with every stream made, which may outlive the reader.
        std::shared_ptr<Files> _files;
        KVTCore::KVTStringKeySkipList<Cached> _cached;
        // Entry key to the first name registered under it.
        std::unordered_map<std::string, KVTCore::KVTString> _byKey;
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

    // An entry name's bytes as text: the file-name rule of the toolkit's
    // strings, a NUL as the unit U+DC00, so that the text is the whole name
    // and names no resource of a manifest. EntryBytes gives the bytes back.
    static KVTCore::KVTString EntryText(std::string_view bytes);
    static std::string EntryBytes(const KVTCore::KVTString& text);

private:
    struct Record {
        EntryFormat format;
        std::uint16_t nameLength = 0;
        std::uint16_t extraLength = 0;
        std::string bytes; // the stored name, whole
        KVTCore::KVTString name;
        // What the entry matches by the package reader's rule: its key, or
        // for a name no lookup finds its bytes behind a mark.
        std::string match;
    };
    // A section and href of the manifest that names an entry.
    struct Listing {
        KVTCore::KVTString section;
        KVTCore::KVTString href;
    };

    bool _load_Header();
    // Reads one local header with its name and extra field.
    void _load_FileHeader(Record& record);
    bool _load_Entry(Record& record);
    bool _load_Manifest(Record& record);
    bool _load_Content(Record& record);
    bool _load_Resource(Record& record);
    // After the stream: the contents and resources the manifest lists that
    // no entry brought are announced and delivered as the file load does.
    bool _load_Missing();
    // The section of that name, announced when first met (listed: the
    // manifest's, else one built of type). False: the load ends.
    bool _meetSection(const KVTCore::KVTString& name, KVTToolkit::KVTSection* listed,
                      const KVTCore::KVTString& type, KVTToolkit::KVTSection*& section);
    // ResourceFound and, unless skipped, ResourceAvailable of href; the
    // record's data is copied first when record is given and not copied yet.
    bool _deliver(KVTToolkit::KVTSection*& section, const KVTCore::KVTString& href, Record* record, bool& cached);
    // The manifest's sections and hrefs naming an entry of that match.
    const std::vector<Listing>* _listings(const std::string& match);
    // The manifest's content whose href names an entry of that match, or null.
    KVTToolkit::KVTContent* _listedContent(const std::string& match);
    // Copies the entry's data into the reader's files and registers it.
    bool _load_CacheFile(Record& record, KVTToolkit::KVTSection* section, const KVTCore::KVTString& href,
                         bool progress);
    // Drops the entry's data, then its data descriptor.
    void _skipUnprocessedBytes(Record& record);
    void _load_DataDescriptor(Record& record);
    // A data descriptor after an entry whose flags announce none: passed
    // over when it repeats that entry's figures. False: the bytes are none.
    bool _load_UnflaggedDescriptor(std::uint32_t signature);
    // A descriptor's CRC-32 and sizes into fields, its first word given.
    void _load_DescriptorFields(std::uint32_t first, unsigned char* fields);
    // The central directory's records, from the one whose signature was
    // read, and the end record, each whole and checked against what was
    // read before them; what follows the end record is drained.
    void _load_Directory(std::uint32_t signature);

    // Reads exactly bytes, however the stream splits them; a stream that
    // ends first is a failure of the entry being read, when there is one.
    void _read(void* buffer, std::size_t bytes);
    // Gives bytes read back, to be read again first.
    void _unread(const void* bytes, std::size_t count);
    bool _more();
    void _drop(std::uint64_t bytes);
    unsigned char* _block();
    // The stored name of the entry whose header, data or descriptor is
    // being read, or null.
    const std::string* _reading = nullptr;

    KVTToolkit::KVTManifest* _manifest = nullptr;
    // The manager of the manifest once read (the reader's); before, the one
    // made for contents met first, owned here until the manifest takes it.
    KVTToolkit::KVTContentManager* _contentManager = nullptr;
    bool _ownsContentManager = false;
    _DistributedPackageReader _reader;
    // Section name to section; null: its entries are skipped. Every section
    // here is observed, and the ones built here are owned until taken over.
    KVTCore::KVTStringKeySkipList<KVTToolkit::KVTSection*> _sections;
    // The name of each section held there, so a section's deletion finds
    // its entry at once rather than by a walk over them all.
    std::unordered_map<const KVTCore::KVTOwnable*, KVTCore::KVTString> _nameOf;
    // Matches of the entries met, of every kind: the first one wins.
    std::unordered_set<std::string> _met;
    // Section name and href (their bytes) of every resource announced: an
    // href the section lists is delivered under that name, also when another
    // href of the section names the same entry.
    std::set<std::pair<std::string, std::string>> _announced;
    // Entry match to the manifest's sections whose resources name it,
    // rebuilt when their resources change (a descriptor adds some).
    std::unordered_map<std::string, std::vector<Listing>> _byListing;
    // The manifest's section count and the resources epoch when the map was
    // built: a section made or dropped, or a resource added or removed in
    // any section (by a descriptor or a handler), makes it stale.
    std::size_t _listedSections = static_cast<std::size_t>(-1);
    std::uint64_t _listedEpoch = 0;
    // Entry match to the id of the manifest's content whose href names it,
    // rebuilt when the contents change.
    std::unordered_map<std::string, KVTCore::KVTString> _byContentHref;
    std::size_t _listedContents = static_cast<std::size_t>(-1);
    // Ids (their bytes) of the contents announced: the ones the manifest
    // lists that no entry brought are announced at the end.
    std::unordered_set<std::string> _contentsAnnounced;
    // The package-encrypted question was asked; the password last given.
    bool _passwordAsked = false;
    KVTCore::KVTString _password;
    unsigned char* _buffer = nullptr;
    // The package header was read: a stream that ends now is cut short.
    bool _begun = false;
    // Bytes read ahead and given back.
    std::string _ahead;
    // Bytes of the stream read and not given back.
    std::uint64_t _offset = 0;
    // Where each local header was read, in stream order.
    std::vector<std::uint64_t> _headers;
    // The figures of the entry whose data was read last, until the next
    // record: an unflagged descriptor repeating them is passed over.
    struct Figures {
        std::uint32_t crc, compressedSize, uncompressedSize;
    };
    std::optional<Figures> _after;
};

} // namespace KVTApplicationFramework
