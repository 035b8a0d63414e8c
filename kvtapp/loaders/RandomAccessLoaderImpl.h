#pragma once

#include "kvtapp/Loader.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace KVTToolkit {
class KVTManifest;
class KVTSection;
} // namespace KVTToolkit

namespace KVTApplicationFramework {

// Loads a package that lies in a file, following its manifest: header and
// package information, the manifest and its contents, then every global
// and every ordinary section, each with its descriptor first. Every step is
// a message on the loader; the answers decide whether loading goes on.
// Resources are not read here: their messages carry _ExtractResource and
// the package reader as token.
class KVTAppRandomAccessLoaderImpl : public KVTAppLoader::Impl {
public:
    // The file must outlive the implementation: the reader and the
    // older-format hand-over open it by name. index, if any, is taken over
    // by the reader.
    KVTAppRandomAccessLoaderImpl(KVTAppLoader* loader, KVTCore::KVTFile* file,
                                 KVTCore::tKVTOwnedBufferList* index = nullptr);
    ~KVTAppRandomAccessLoaderImpl() override = default;

    KVTToolkit::KVTSection::Factory*
    addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory) override;
    bool load() override;
    void setSectionsLastFirst(std::function<bool()> ask) override { _lastFirst = std::move(ask); }
    // The manifest's sections one after another, each done when the next
    // is found.
    bool returnsToSections() const noexcept override { return false; }
    std::shared_ptr<KVTCore::KVTZipOpenFile> heldPackageFile() override;

    // A new stream over the uncompressed bytes of the entry href of the
    // package reader that token is; the caller deletes it. Valid while the
    // loader lives.
    static KVTCore::KVTInputStream* _ExtractResource(void* token, const KVTCore::KVTString& href);

private:
    // Header to manifest, contents included.
    bool _load_ReadyManifest();
    bool _load_Manifest();
    bool _load_Contents();
    bool _load_Section(KVTToolkit::KVTSection& section);
    bool _load_Resource(KVTToolkit::KVTSection& section, const KVTCore::KVTString& href);
    bool _load_DocumentReady();
    // A Q2D stream or a package older than 6.00 goes to whoever answers
    // VersionClassic, as a stream over the whole file.
    void _handOverClassic(std::uint32_t major, std::uint32_t minor);

    KVTToolkit::KVTPackageReader _reader;
    // Owned by the reader; null until read.
    KVTToolkit::KVTManifest* _manifest = nullptr;
    // Asked as the walk comes to the package's sections; empty: in order.
    std::function<bool()> _lastFirst;
    // The password the reader was last given.
    KVTCore::KVTString _password;
    // A section's hrefs, copied before they are delivered (handlers may
    // replace resources while they are told): kept from section to section,
    // so that the copies reuse their buffers.
    KVTCore::KVTString _descriptorHref;
    std::vector<KVTCore::KVTString> _hrefs;
};

} // namespace KVTApplicationFramework
