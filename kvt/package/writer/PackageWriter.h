#pragma once

#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/UUID.h"

#include <cstdint>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace KVTCore {
class KVTException;
class KVTInputStream;
class KVTWorkFile;
class KVTZippingOutputStream;
} // namespace KVTCore

namespace KVTToolkit {

class KVTContent;
class KVTContentManager;
class KVTGlobalSection;
class KVTInterface;
class KVTManifest;
class KVTPackageFileDescriptor;
class KVTPackageVersionExtension;
class KVTResource;
class KVTSection;
class KVTXMLSerializable;
class KVTXMLSerializer;

// Writes one package file from sections, global sections and the contents
// of a content manager: the header, then the entries in a fixed order. The
// package is built in a work file in the target's folder (kvtcore/WorkFile.h),
// which replaces the target only once the archive is complete; a failed or
// interrupted write leaves the target as it was and nothing beside it. One thread at a time; the caller keeps every added
// section alive until the writer is destroyed.
class KVTPackageWriter {
public:
    // The writer owns the extension (null: the writer chooses the version).
    KVTPackageWriter(const KVTCore::KVTFile& file, const KVTCore::KVTString& password,
                     KVTPackageVersionExtension* extension);
    KVTPackageWriter(const KVTPackageWriter&) = delete;
    KVTPackageWriter& operator=(const KVTPackageWriter&) = delete;
    // Contents the merge moved and that were not given back yet go back to
    // their managers first.
    virtual ~KVTPackageWriter();

    // The package's content manager; owned when own is set.
    void attachContentManager(KVTContentManager* manager, bool own);
    // Mode 0 moves the contents the sections name into the package's
    // manager for the write; any other mode merges them into its primary
    // content (1 keeps what the primary content holds).
    void enableContentMerge(std::uint32_t mode);
    // Raising, the section stays the caller's, out of the package; it may
    // have its new name and descriptor, and the plot order and identifier
    // it took are spent (a retry gets the next). An interface given is the
    // manifest's once passed to it, raising or not (one of an object id the
    // manifest holds is deleted); refused by the extension, it stays the
    // caller's.
    void addSection(KVTSection* section, KVTInterface* interface);
    // Whether write replaces a file at the target (the default) or puts the
    // package in place only where nothing is ("File exists").
    void setReplaceExisting(bool replace) noexcept { _replaceExisting = replace; }
    // Writes the package into this work file, from its start, in place of
    // one of its own for the file: it is not put in place, and a failed write
    // discards it. The caller's, alive until write returns; for a package
    // read back through its descriptor (null: a work file of the writer's).
    void writeInto(KVTCore::KVTWorkFile* file) noexcept { _into = file; }
    // The deflate level of the sections' descriptors (negative: zipMode's).
    void setDescriptorLevel(int level) noexcept { _descriptorLevel = level; }
    // The deflate level of the manifest (negative: zipMode's).
    void setManifestLevel(int level) noexcept { _manifestLevel = level; }
    void addGlobalSection(KVTGlobalSection* section);
    // zipMode is the deflate level of every entry (0 to 9), but for
    // resources whose bytes are compressed already (level 0) and for
    // descriptors given a level of their own.
    void write(const KVTCore::KVTString& sourceProductVendor,
               const KVTCore::KVTString& sourceProductName,
               const KVTCore::KVTString& sourceProductVersion,
               const KVTCore::KVTString& kvtProductVendor,
               const KVTCore::KVTString& kvtProductVersion, int zipMode);

    KVTManifest* manifest() const noexcept { return _manifest; }
    KVTPackageVersionExtension* versionExtension() const noexcept { return _extension; }
    const KVTCore::KVTFile& file() const noexcept { return _file; }

    // Whether the write failed reading what it copies from another package
    // (a resource's or a content's entry that is missing or damaged there,
    // or encrypted with a password it is not given): the exception is of the
    // kind and from the place the read raised, its message names the section
    // and entry first, and it is not the written package's failure. Known on
    // the thread that ran the write.
    static bool SourceFailed(const KVTCore::KVTException& e) noexcept;

    // An entry copied from another package, as a failure to read it names it.
    struct Source {
        const KVTSection* section; // null for a content
        const KVTCore::KVTString& entry;
    };

    // The toolkit version every written manifest names, and its property.
    static constexpr const wchar_t* ToolkitVersion = L"7.2.0.297";
    static constexpr const wchar_t* ToolkitVersionProperty = L"KVTToolkitVersion";
    // Bytes copied at a time.
    static constexpr std::size_t CopyBufferBytes = 16384;

private:
    void _ensureManifest();
    void _addDescriptorResource(KVTSection& section);
    void _addOrdinarySection(KVTSection& section, KVTInterface* interface);
    void _serializeContent(KVTContent& content);
    void _serializeResource(const KVTSection& section, KVTResource& resource);
    void _serializeDescriptor(KVTSection& section);
    // Attach, serialise, detach, close: one XML entry.
    void _serializeDocument(KVTCore::KVTZippingOutputStream& entry, KVTXMLSerializable& document,
                            std::uint32_t flags);
    void _writeEntries(const KVTCore::KVTString& documentType, const KVTCore::KVTString* products,
                       int zipMode);
    // level: as _descriptor->zip (negative: the package's). `from` says in
    // a failure of the source which section's entry it was.
    void _copyEntry(const KVTCore::KVTString& name, KVTCore::KVTInputStream* source, const Source& from,
                    const char* function, int level = -1);
    void _mergeContent();
    void _restoreContent();
    void _giveBack(KVTContent* content, KVTContentManager* manager);

    KVTCore::KVTFile _file;
    KVTCore::KVTString _password;
    KVTCore::KVTUUID _identifiers;
    KVTXMLSerializer* _serializer = nullptr;
    KVTPackageVersionExtension* _extension = nullptr;
    KVTPackageFileDescriptor* _descriptor = nullptr;
    KVTManifest* _manifest = nullptr;
    double _nextPlotOrder = 1.0;
    bool _laminaGlobalAdded = false;
    bool _corpusGlobalAdded = false;
    std::uint32_t _laminaCount = 0;
    std::uint32_t _corpusCount = 0;
    std::vector<KVTSection*> _sections;
    std::vector<KVTGlobalSection*> _globalSections;
    // The kinds of section whose interface the manifest was given.
    std::vector<std::type_index> _interfaceKinds;
    bool _contentMergeEnabled = false;
    std::uint32_t _mergeMode = 0;
    std::map<KVTSection*, KVTContentManager*> _sectionManagers;
    std::map<KVTContent*, KVTContentManager*> _contentOrigins;
    // Where the archive is built until it replaces the file.
    std::unique_ptr<KVTCore::KVTWorkFile> _workFile;
    // The caller's work file, written in its place.
    KVTCore::KVTWorkFile* _into = nullptr;
    bool _replaceExisting = true;
    int _descriptorLevel = -1;
    int _manifestLevel = -1;
};

} // namespace KVTToolkit
