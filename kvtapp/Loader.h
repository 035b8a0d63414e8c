#pragma once

#include "kvtapp/LoaderConfig.h"
#include "kvtapp/MessageDispatcher.h"

#include <memory>

namespace KVTCore {
class KVTFile;
class KVTInputStream;
class KVTZipOpenFile;
class tKVTOwnedBufferList;
} // namespace KVTCore

namespace KVTApplicationFramework {

// The front of package loading and the dispatcher on which every load
// message is sent: register handlers, open once, optionally add section
// factories, load once. Everything runs on the thread that calls load,
// handlers included; one thread at a time per loader.
class KVTAppLoader : public KVTAppMessageDispatcher, public KVTAppLoaderConfig {
public:
    // How a package is read; made by open and owned by the loader.
    class Impl : public KVTAppLoaderConfig {
    public:
        Impl(KVTAppLoader* loader, KVTCore::KVTInputStream* stream) noexcept;
        Impl(KVTAppLoader* loader, KVTCore::KVTFile* file) noexcept;
        ~Impl() override = default;

        KVTToolkit::KVTSection::Factory*
        addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory) override = 0;
        // True when the whole package was read and nobody's answer ended it.
        virtual bool load() = 0;
        // Whether the load may still deliver to a section after it has come
        // to the next one (a stream brings entries in the archive's order).
        virtual bool returnsToSections() const noexcept { return true; }
        // The package file the load holds open, once it is open; null for a
        // stream.
        virtual std::shared_ptr<KVTCore::KVTZipOpenFile> heldPackageFile() { return nullptr; }

    protected:
        // The dispatcher of every message.
        KVTAppLoader* _loader;
        // The sequential form's stream, else null.
        KVTCore::KVTInputStream* _stream;
        // The random-access form's file, else null.
        KVTCore::KVTFile* _file;
    };

    KVTAppLoader() = default;
    // Deletes the implementation, and then the stream when it was handed over.
    ~KVTAppLoader() override;

    // Reads the package as the stream delivers it, from its present
    // position, never seeking. With ownsStream the loader deletes the stream.
    void open(KVTCore::KVTInputStream* stream, bool ownsStream);
    // The file is held by address: it must outlive the loader. With index,
    // the directory an earlier reader of the same file read is taken over
    // (every open checks it against the file still).
    void open(KVTCore::KVTFile& file, KVTCore::tKVTOwnedBufferList* index = nullptr);

    KVTToolkit::KVTSection::Factory*
    addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory) override;
    void setSectionsLastFirst(std::function<bool()> ask) override;
    // Sends the load's messages on this loader, on the calling thread. An
    // exception from a handler, the package reader or a stream passes out.
    bool load();
    // False when a section the load has passed is never touched again once
    // the load comes to another: then it may go while the load goes on.
    bool returnsToSections() const noexcept { return _impl == nullptr || _impl->returnsToSections(); }
    // The package file the load holds open (same open file, no path asked
    // again), or null before it is opened, after the load and for a stream.
    std::shared_ptr<KVTCore::KVTZipOpenFile> heldPackageFile() { return _impl ? _impl->heldPackageFile() : nullptr; }

private:
    void _refuseSecondOpen(const char* function) const;

    Impl* _impl = nullptr;
    KVTCore::KVTInputStream* _stream = nullptr;
    bool _ownsStream = false;
};

} // namespace KVTApplicationFramework
