/*
 * Walks the manifest of a package in a file and turns every step into a message whose answer
 * decides what comes next. load() first runs _load_ReadyManifest, which settles the package type,
 * version and password and then reads the manifest. Next it delivers the sections and, through
 * _load_Resource, their resources, and at the end it announces the finished document. A step that
 * returns false stops the walk at once and becomes the result of load(), while errors leave as
 * exceptions. The steps share _reader and _manifest, and the sections can be walked only after
 * _load_Manifest has set _manifest.
 */
#include "kvtapp/loaders/RandomAccessLoaderImpl.h"

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/loaders/Answer.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionBuilder.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"

#include <memory>
#include <new>
#include <vector>

#define KVT_SOURCE_UNIT L"kvtapp/loaders/RandomAccessLoaderImpl"

namespace KVTApplicationFramework {

namespace {

using KVTCore::KVTString;
using KVTToolkit::KVTPackageReader;
using namespace LoaderAnswers;

} // namespace

KVTAppRandomAccessLoaderImpl::KVTAppRandomAccessLoaderImpl(KVTAppLoader* loader, KVTCore::KVTFile* file,
                                                           KVTCore::tKVTOwnedBufferList* index)
    : KVTAppLoader::Impl(loader, file), _reader(*file, KVTString())
{
    if (index != nullptr)
        _reader.entryIndex().takeOver(*index);
}

KVTToolkit::KVTSection::Factory*
KVTAppRandomAccessLoaderImpl::addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory)
{
    return _reader.getSectionBuilder()->addFactory(factory);
}

std::shared_ptr<KVTCore::KVTZipOpenFile> KVTAppRandomAccessLoaderImpl::heldPackageFile()
{
    KVTCore::tKVTOwnedBufferList& index = _reader.entryIndex();
    // openFile() is called only when the index already holds a file, so callers must be ready for
    // null.
    return index.fileHeld() ? index.openFile() : nullptr;
}

KVTCore::KVTInputStream* KVTAppRandomAccessLoaderImpl::_ExtractResource(void* token, const KVTString& href)
{
    if (!token)
        KVT_THROW(KVTUnexpectedException, L"No token",
                  "KVTApplicationFramework::KVTAppRandomAccessLoaderImpl::_ExtractResource");
    // The cast is right only for the pointer that _load_Resource puts into its message, which is
    // the address of a KVTPackageReader. Any other non-null pointer would pass the check above and
    // be undefined behaviour.
    return static_cast<KVTPackageReader*>(token)->extract(href, false);
}

// False is no sign of an error: a handler that ends the load and a package handed over as classic
// give it too.
bool KVTAppRandomAccessLoaderImpl::load()
{
    // The package is opened once for the whole load, not at every entry.
    KVTPackageReader::HeldOpen held(_reader);
    if (!_load_ReadyManifest())
        return false;
    for (bool global : {true, false}) {
        std::unique_ptr<KVTToolkit::KVTManifest::SectionIterator> sections(
            global ? _manifest->getGlobalSections() : _manifest->getSections());
        if (!sections)
            KVT_THROW(KVTMemoryException, L"Failed to allocate iterator",
                      "KVTApplicationFramework::KVTAppRandomAccessLoaderImpl::load");
        // Only the ordinary sections can be reversed; the global ones have gone out in manifest
        // order by now.
        if (!global && _lastFirst && _lastFirst()) {
            // The iterator is only stepped forward, so the pointers are collected first: A, B, C
            // are delivered as C, B, A. They are all taken before the first delivery, so a section
            // added by a handler meanwhile is not visited.
            std::vector<KVTToolkit::KVTSection*> listed;
            for (; sections->valid(); sections->next())
                listed.push_back(sections->get());
            for (auto at = listed.rbegin(); at != listed.rend(); ++at)
                if (!_load_Section(**at))
                    return false;
            continue;
        }
        for (; sections->valid(); sections->next()) {
            if (!_load_Section(*sections->get()))
                return false;
        }
    }
    return _load_DocumentReady();
}

bool KVTAppRandomAccessLoaderImpl::_load_ReadyManifest()
{
    KVTAppLoader& loader = *_loader;
    // Sent before the header is looked at, so handlers hear of the document even when its type
    // then ends the load.
    if (!SendGoesOn(loader, KVTAppDocumentAvailableMessage()))
        return false;

    KVTPackageReader::PackageInfo info;
    _reader.getPackageInfo(info);
    // The version is one number, major times 100 plus minor: 620 gives 6 and 20, 621 gives 6 and
    // 21.
    const std::uint32_t major = info.version / 100;
    const std::uint32_t minor = info.version % 100;
    switch (info.type) {
    case KVTPackageReader::Package:
    case KVTPackageReader::EncryptedPackage:
        break;
    case KVTPackageReader::Q2DStream:
    case KVTPackageReader::ClassicPackage:
        // The hand-over replaces the walk: whatever is answered, no manifest is read.
        _handOverClassic(major, minor);
        return false;
    default:
        // A bare archive or an unknown header: nothing to tell anybody.
        return false;
    }

    // From 700 on the message is sent without an answer slot, since no answer could make the load
    // go on. Version 620 passes silently, and 621 goes on unless a handler objects.
    if (major > 6) {
        KVTAppVersionUpdateMessage newer(0, major, minor);
        loader.dispatch(newer, nullptr);
        return false;
    }
    if (minor > 20 && !SendGoesOn(loader, KVTAppVersionUpdateMessage(1, major, minor)))
        return false;

    // A wrong password is not noticed here, as AskPassword only stores it in the reader. Reading
    // the manifest is what can reject it.
    if (info.type == KVTPackageReader::EncryptedPackage && !AskPassword(loader, _reader, _password, false))
        return false;

    if (info.documentType.unitCount() != 0 &&
        !SendGoesOn(loader, KVTAppTypeInfoFoundMessage(info.documentType)))
        return false;

    // The order matters: _load_Contents uses _manifest, which is null until _load_Manifest
    // succeeds, and handlers told that the manifest is ready have already heard of its contents.
    if (!_load_Manifest() || !_load_Contents())
        return false;
    return SendGoesOn(loader, KVTAppManifestReadyMessage(_manifest));
}

bool KVTAppRandomAccessLoaderImpl::_load_Manifest()
{
    KVTAppLoader& loader = *_loader;
    KVTToolkit::KVTManifestReader* filter = nullptr;
    {
        KVTAppManifestAvailableMessage available;
        Answer answer;
        Send(loader, available, answer);
        // The filter is used after this block has deleted the answer, so it must live on its own
        // until the manifest is read. Without an answer of this class it stays null.
        if (const auto* offered = answer.as<KVTAppManifestAvailableMessage::Response>())
            filter = offered->filter();
        if (!answer.goesOn())
            return false;
    }

    for (;;) {
        try {
            // A retry passes the same filter again. Exceptions other than the wrong password leave
            // the loop and load().
            _manifest = _reader.getManifest(filter);
            return true;
        } catch (const KVTCore::KVTInvalidPasswordException&) {
            // Asked again below; the reader kept nothing of the failed read.
        }
        // A document answering its stored password each time ends here.
        if (!AskPassword(loader, _reader, _password, true))
            return false;
    }
}

bool KVTAppRandomAccessLoaderImpl::_load_Contents()
{
    KVTToolkit::KVTContentManager* manager = _manifest->contentManager();
    if (!manager)
        return true;
    // Nothing was announced earlier in this kind of load, so no id is left out.
    return AnnounceContents(*_loader, *manager, [](const KVTString&) { return false; });
}

bool KVTAppRandomAccessLoaderImpl::_load_Section(KVTToolkit::KVTSection& section)
{
    KVTAppLoader& loader = *_loader;
    {
        // The section's texts stay for the whole delivery.
        KVTAppSectionFoundMessage found(section.name(), section.type(), KVTAppTextOutlivesMessage{});
        Answer answer;
        Send(loader, found, answer);
        // Skip passes over this section alone: its resources are not announced, and true lets the
        // walk go on to the next section.
        if (answer.is(Skip))
            return true;
        if (answer.is(Ends))
            return false;
    }
    if (!SendGoesOn(loader, KVTAppSectionAvailableMessage(&section)))
        return false;

    // Made once: every section asks.
    static const KVTString descriptorRole(KVTToolkit::KVTResourceRole::Descriptor);
    const KVTToolkit::KVTResource* descriptor = section.firstResourceByRole(descriptorRole);
    // Kept as a flag because the descriptor pointer must not be used after the delivery below,
    // when a handler may have replaced the resource.
    const bool hasDescriptor = descriptor != nullptr;
    if (hasDescriptor) {
        _descriptorHref = descriptor->href();
        if (!_load_Resource(section, _descriptorHref))
            return false;
    }

    // Taken after the descriptor's delivery, which may have added resources,
    // and by href, as handlers may replace resources while they are told.
    const std::vector<KVTToolkit::KVTResource*>& all = section.resourcesByHref();
    // The list only grows, and it does so before the first delivery, because messages refer to its
    // strings and a resize could move them.
    if (_hrefs.size() < all.size()) {
        try {
            _hrefs.resize(all.size());
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate memory",
                      "KVTApplicationFramework::KVTAppRandomAccessLoaderImpl::_load_Section");
        }
    }
    // Only the first count entries belong to this section. If an earlier one filled five and this
    // one lists three, one of them the descriptor, count ends at 2 and the later entries still
    // hold old hrefs.
    std::size_t count = 0;
    // Without the hasDescriptor test, a section with no descriptor would lose a resource whose
    // href equals the one left in _descriptorHref by an earlier section.
    for (const KVTToolkit::KVTResource* resource : all)
        if (!hasDescriptor || resource->href() != _descriptorHref)
            _hrefs[count++] = resource->href();
    for (std::size_t i = 0; i < count; ++i) {
        if (!_load_Resource(section, _hrefs[i]))
            return false;
    }
    return true;
}

bool KVTAppRandomAccessLoaderImpl::_load_Resource(KVTToolkit::KVTSection& section, const KVTString& href)
{
    KVTAppLoader& loader = *_loader;
    {
        // The href stays in the caller's list for the whole delivery.
        KVTAppResourceFoundMessage found(&section, href, KVTAppTextOutlivesMessage{});
        Answer answer;
        Send(loader, found, answer);
        if (answer.is(Skip))
            return true;
        // Unlike the other messages, the default status 2 ends the whole
        // load here; no answer or 1 delivers the resource.
        if (answer.is(GoOn))
            return false;
    }
    // The usual reading applies again: no answer or 2 goes on, while 1, which let the found
    // message through, ends the load here.
    return SendGoesOn(loader, KVTAppResourceAvailableMessage(&section, href, &_ExtractResource,
                                                             static_cast<void*>(&_reader),
                                                             KVTAppTextOutlivesMessage{}));
}

bool KVTAppRandomAccessLoaderImpl::_load_DocumentReady()
{
    return SendGoesOn(*_loader, KVTAppDocumentReadyMessage());
}

void KVTAppRandomAccessLoaderImpl::_handOverClassic(std::uint32_t major, std::uint32_t minor)
{
    using namespace KVTCore;
    // Exceptions thrown here carry the caller's name, not this method's.
    const char* const function = "KVTApplicationFramework::KVTAppRandomAccessLoaderImpl::_load_ReadyManifest";
    // A descriptor of its own lets the receiver read from the start of the file, independent of
    // what the package reader has read.
    KVTPointer<KVTStreamFileDescriptor> descriptor(new (std::nothrow)
                                                       KVTStreamFileDescriptor(*_file, KVTString(L"rb")));
    if (!descriptor)
        KVT_THROW(KVTMemoryException, L"Failed to allocate file descriptor", function);
    descriptor->open();
    KVTPointer<KVTFileInputStream> stream(new (std::nothrow) KVTFileInputStream);
    if (!stream) {
        descriptor->close();
        KVT_THROW(KVTMemoryException, L"Failed to allocate file stream", function);
    }
    // From here on the descriptor is the stream's concern, and nothing below closes it.
    stream->attach(descriptor.release(), true);

    KVTAppVersionClassicMessage classic(major, minor, stream.get(), true);
    Answer answer;
    Send(*_loader, classic, answer);
    // The stream is deleted when this method returns unless the receiver says that it keeps it. No
    // answer, or one of another class, counts as not keeping it.
    const auto* taken = answer.as<KVTAppVersionClassicMessage::Response>();
    if (taken && taken->keepsStream())
        stream.release();
}

} // namespace KVTApplicationFramework
