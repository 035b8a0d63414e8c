// Brings a document in from a file, a COM stream or a temporary package and keeps what belongs to
// it: section builders, aggregate documents, the editor and temporary files. openFile and
// openStream choose the source and record it; open then builds the application document on it, and
// load answers false until open has got that far. Changes of the package path go through
// _setPackagePath, which also gives back a temporary file made for the previous path. Framework
// messages pass through the handlers at the end, which answer them, hand them to the base class or
// dispatch them to the document's own handlers. Destruction closes first, then tells the handlers,
// then frees.
#define KVT_SOURCE_UNIT L"EnsembleViewer/documents/OvBaseDocumentImp"

#include "EnsembleViewer/documents/OvDocument.h"

#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/Q2dStreamPackager.h"
#include "EnsembleViewer/documents/RasterRoute.h"
#include "kvt/package/Section.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Paths.h"
#include "platform/locale/Locale.h"

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;

namespace {

using Answer = std::unique_ptr<KVTAppMessage::Response>;

const wchar_t* Text(const KVTString& text)
{
    const wchar_t* units = text;
    return units != nullptr ? units : L"";
}

// A BSTR that goes with its scope.
struct OwnedBstr {
    // The allocation can fail and leave value null, so callers test it before use. Must not be
    // copied, since both copies would free the same string.
    explicit OwnedBstr(const wchar_t* text) : value(SysAllocString(text)) {}
    ~OwnedBstr() { SysFreeString(value); }
    BSTR value;
};

// An unset variable and an empty one both give an empty string, which lets a caller go on to the
// next name.
KVTString EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? KVTStringFromNativeName(value) : KVTString();
}

} // namespace

// ---- construction ----

OvBaseDocumentImp::OvBaseDocumentImp(IDocumentProgressCallback* progress, bool print, SectionBuilderFactory* sheets)
{
    // Set before _initFields, because the section builders are created with it.
    _print = print;
    _initFields(progress, sheets);
}

OvBaseDocumentImp::OvBaseDocumentImp(KVTTempFile* package, IDocumentProgressCallback* progress,
                                     SectionBuilderFactory* sheets)
{
    // Stored before _initFields, whose failure path deletes the package if this document owns it.
    _tempPackage = package;
    _initFields(progress, sheets);
}

void OvBaseDocumentImp::_initFields(IDocumentProgressCallback* progress, SectionBuilderFactory* sheets)
{
    _progress = progress;
    _sheetFactory = sheets;
    try {
        registerSectionBuilders();
    } catch (...) {
        // No destructor runs for a document that was never made.
        delete _editor;
        _editor = nullptr;
        if (_ownsTempPackage)
            DeleteTemporaryPackage(std::exchange(_tempPackage, nullptr));
        throw;
    }
}

// Ownership moves in two phases. Builders first collect in _builders, where a failure deletes them
// all; then each is handed to the application document, and a failure there deletes just those not
// yet handed over.
void OvBaseDocumentImp::registerSectionBuilders()
{
    _editor = DocumentEditor::create(this);
    std::unique_ptr<SectionBuilderFactory> sheets(std::exchange(_sheetFactory, nullptr));
    if (!sheets)
        sheets.reset(new LaminaBuilder::SectionBuilderFactory());
    std::unique_ptr<SectionBuilderFactory> factories[] = {std::move(sheets),
                                                          std::make_unique<CorpusBuilder::SectionBuilderFactory>(),
                                                          std::make_unique<GridBuilder::SectionBuilderFactory>()};
    // Builders not yet handed to the application document are ours to delete.
    auto dropUnheld = [this] {
        // The map can hold one builder under two types; the set makes sure it is deleted once.
        std::set<KVTAppSectionBuilder*> held;
        for (auto& [type, builder] : _builders)
            held.insert(builder);
        _builders.clear();
        for (KVTAppSectionBuilder* builder : held)
            delete builder;
    };
    try {
        for (std::size_t i = 0; i < std::size(factories); ++i) {
            std::unique_ptr<KVTAppSectionBuilder> builder(factories[i]->create(_print));
            factories[i].reset();
            if (!builder || !builder->factory())
                continue;
            // A builder already registered for this type gives way to the new one.
            delete removeSectionBuilder(builder->factory()->type());
            // emplace keeps the first builder of a type. A builder that gets no key stays with its
            // unique_ptr and goes at the end of the turn. For the global type the emplace must
            // stand left of the ||, or it would be skipped whenever the first key was placed.
            bool placed = _builders.emplace(builder->factory()->type(), builder.get()).second;
            // Sheets and models also serve their global sections.
            if (i < 2 && builder->globalFactory())
                placed = _builders.emplace(builder->globalFactory()->type(), builder.get()).second || placed;
            if (placed)
                builder.release();
        }
    } catch (...) {
        dropUnheld();
        throw;
    }
    // A builder under two keys is handed over twice; the application
    // document keeps it once.
    std::set<KVTAppSectionBuilder*> handed;
    try {
        for (auto& [type, builder] : _builders) {
            addSectionBuilder(builder);
            handed.insert(builder);
        }
    } catch (...) {
        // The builder whose handover threw is not in handed, so it is deleted here, unless it had
        // already been handed over under its other key.
        std::set<KVTAppSectionBuilder*> left;
        for (auto& [type, builder] : _builders)
            if (!handed.count(builder))
                left.insert(builder);
        _builders.clear();
        for (KVTAppSectionBuilder* builder : left)
            delete builder;
        throw;
    }
}

OvBaseDocumentImp::~OvBaseDocumentImp()
{
    _destroy();
}

// Runs once, however often it is called. close comes first, while the sections and the editor are
// still there; the destruction message follows, so that handlers such as a loader can let go of
// the document before its members are freed. A failure in either step does not stop the rest.
void OvBaseDocumentImp::_destroy() noexcept
{
    if (std::exchange(_destroyed, true))
        return;
    try {
        close();
    } catch (...) {
        // Destruction goes on.
    }
    try {
        DocumentDestructionMessage gone(this);
        DispatchToHandlers(gone, *this);
    } catch (...) {
    }
    delete _packageFile;
    _packageFile = nullptr;
    if (_ownsTempPackage)
        DeleteTemporaryPackage(_tempPackage);
    _tempPackage = nullptr;
    delete _inputStream;
    _inputStream = nullptr;
    _progress = nullptr;
    // Moved to a local list first, so that code reached from an aggregate's destructor finds
    // _aggregates empty and not half deleted.
    std::list<OvDocument*> aggregates;
    aggregates.swap(_aggregates);
    for (OvDocument* aggregate : aggregates)
        delete aggregate;
    // Has to come before the manager is released, because the file goes back through the manager.
    _dropMadeFile();
    if (_tempFileMgr != nullptr)
        std::exchange(_tempFileMgr, nullptr)->Release();
    SysFreeString(std::exchange(_documentPath, nullptr));
    delete std::exchange(_sheetFactory, nullptr);
}

// ---- sections ----

KVTAppSection* OvBaseDocumentImp::buildSection(KVTToolkit::KVTSection* section, bool global)
{
    if (section == nullptr)
        return nullptr;
    auto found = _builders.find(section->type());
    if (found == _builders.end() || found->second == nullptr)
        return nullptr;
    // One builder serves both kinds of section. Asking for a global section from a builder without
    // a global factory gives null, as does a type that has no builder.
    KVTAppSection::Factory* factory = global ? found->second->globalFactory() : found->second->factory();
    return factory != nullptr ? factory->build(section) : nullptr;
}

void OvBaseDocumentImp::addSection(KVTAppSection* section, bool own, KVTAppSection* reference,
                                   std::int32_t placement)
{
    // The object's own class decides the path, not an argument. For a global section, reference
    // and placement have no effect.
    auto* global = dynamic_cast<KVTAppGlobalSection*>(section);
    if (global == nullptr) {
        KVTAppDocument::addSection(section, own, reference, placement != 0);
        return;
    }
    // Replaces the global section of its type and serves the sections of
    // the type it serves.
    addGlobalSection(global);
    if (!own)
        global->releaseOwner(*this, false);
}

KVTAppSection* OvBaseDocumentImp::removeSection(KVTAppSection* section, bool deleteIt)
{
    // An ordinary section is removed by the base class and then unhooked from this document. A
    // global one is first taken out of the map, then detached from the sections it serves, and
    // last deleted or handed back.
    auto* global = dynamic_cast<KVTAppGlobalSection*>(section);
    if (global == nullptr) {
        KVTAppSection* back = KVTAppDocument::removeSection(section, deleteIt);
        // Handlers are taken off a section that came back; on null there is no object left to
        // touch.
        if (back != nullptr) {
            _unregisterFrom(back);
            back->releaseOwner(*this, true);
        }
        return back;
    }
    {
        std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> walk(KVTAppDocument::getGlobalSections());
        for (; walk && walk->valid(); walk->next()) {
            if (walk->value() == global) {
                // The key is copied because it belongs to the entry about to be taken out, and the
                // loop ends at once because the walk no longer matches the map.
                const KVTString type(walk->key());
                _takeGlobalSection(type);
                break;
            }
        }
    }
    // Must be finished before the delete below, or the served sections would keep a dangling
    // pointer. Each sibling hears of the removal before its pointer is cleared.
    for (KVTAppSection* served : _sectionsOfType(global->sectionType())) {
        if (auto* sibling = dynamic_cast<OvSection*>(served))
            sibling->globalSectionRemoved();
        // No section keeps pointing at it.
        if (served->globalSection() == global)
            served->KVTAppSection::associateGlobalSection(nullptr);
    }
    // Even with deleteIt set, a section that belongs to another owner is not deleted but returned.
    if (deleteIt && global->owner() == static_cast<KVTOwner*>(this)) {
        delete global;
        return nullptr;
    }
    global->releaseOwner(*this, true);
    return global;
}

void OvBaseDocumentImp::_unregisterFrom(KVTAppSection* section) noexcept
{
    // The two handlers are registered at different moments, one when the section becomes available
    // and one when it is ready, so a section may carry just one of them. The try sits inside the
    // loop so that a missing first handler does not keep the second registered. The casts pick the
    // same base object that was registered.
    for (KVTAppMessage::Handler* handler : {static_cast<KVTAppMessage::Handler*>(
                                                static_cast<DocumentErrorMessage::Handler*>(this)),
                                            static_cast<KVTAppMessage::Handler*>(
                                                static_cast<OvSectionUnavailableMessage::Handler*>(this))}) {
        try {
            section->unregisterMessageHandler(handler);
        } catch (const KVTException&) {
            // Not registered there.
        }
    }
}

KVTIterator<KVTAppSection*>* OvBaseDocumentImp::getSections(bool byAddress)
{
    return KVTAppDocument::getSections(byAddress);
}

KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>* OvBaseDocumentImp::getGlobalSections()
{
    return KVTAppDocument::getGlobalSections();
}

KVTAppSection* OvBaseDocumentImp::findSection(const KVTString& id)
{
    return findSectionNamed(id);
}

OvBaseSection* OvBaseDocumentImp::holdsSection(const KVTString& id)
{
    // Ordinary sections come first; global sections are then compared by the name of their toolkit
    // section, since their map is keyed by type. A global section of that name which is not an
    // OvBaseSection gives null.
    if (auto* found = dynamic_cast<OvBaseSection*>(findSection(id)))
        return found;
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> walk(getGlobalSections());
    for (; walk && walk->valid(); walk->next()) {
        KVTAppGlobalSection* global = walk->value();
        if (global != nullptr && global->toolkitSection() != nullptr && global->toolkitSection()->name() == id)
            return dynamic_cast<OvBaseSection*>(static_cast<KVTAppSection*>(global));
    }
    return nullptr;
}

void OvBaseDocumentImp::registerSectionHandlers(KVTAppSection* section)
{
    if (section == nullptr)
        return;
    KVTAppSection::MessageRelay* relay = nullptr;
    // The type is tried as an ordinary section type first and as a global one second, and each
    // uses its own relay of the builder. A type known as neither gets no handlers.
    if (KVTAppSectionBuilder* builder = _builderOfType(section->type()))
        relay = builder->messageRelay();
    else if (KVTAppSectionBuilder* global = _builderOfGlobalType(section->type()))
        relay = global->globalMessageRelay();
    if (relay != nullptr)
        relay->registerMessageHandlers(section);
}

// The document owns the aggregate it returns and deletes it in _destroy, so callers must not. If
// the list cannot take it, it is deleted at once.
OvDocument* OvBaseDocumentImp::createAggregateDocument()
{
    OvDocument* aggregate = DocumentFactory::buildAggregateDocument();
    if (aggregate == nullptr)
        return nullptr;
    try {
        _aggregates.push_back(aggregate);
    } catch (...) {
        delete aggregate;
        throw;
    }
    return aggregate;
}

OvDocument* OvBaseDocumentImp::findAggregateDocument(const KVTString& id)
{
    // Walks a copy, so that a change to _aggregates during holdsSection cannot break the loop.
    const std::list<OvDocument*> aggregates = _aggregates;
    for (OvDocument* aggregate : aggregates)
        if (aggregate != nullptr && aggregate->holdsSection(id) != nullptr)
            return aggregate;
    return nullptr;
}

// ---- paths ----

HRESULT OvBaseDocumentImp::getPath(BSTR* path)
{
    if (path == nullptr)
        return E_POINTER;
    *path = nullptr;
    // SysStringLen gives 0 for null, so a path never set and an empty one both fail. On success
    // the caller gets a copy of its own to free with SysFreeString.
    if (SysStringLen(_documentPath) == 0)
        return E_FAIL;
    *path = SysAllocStringLen(_documentPath, SysStringLen(_documentPath));
    if (*path == nullptr)
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "OvBaseDocumentImp::getPath");
    return S_OK;
}

// Null clears the path. The argument must not be the held string itself, which is freed before the
// copy is made.
HRESULT OvBaseDocumentImp::setPath(const wchar_t* path)
{
    SysFreeString(std::exchange(_documentPath, nullptr));
    if (path != nullptr) {
        _documentPath = SysAllocString(path);
        if (_documentPath == nullptr)
            KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "OvBaseDocumentImp::setPath");
    }
    return S_OK;
}

HRESULT OvBaseDocumentImp::setPassword(const wchar_t* password)
{
    _password = KVTString(password);
    // A new password gets its one automatic answer again, even if the previous one was used up.
    _passwordOffered = false;
    return S_OK;
}

HRESULT OvBaseDocumentImp::setStreamLength(std::uint32_t length)
{
    // Has to be set before openStream, which attaches with this length and throws if it is 0.
    _streamLength = length;
    return S_OK;
}

void OvBaseDocumentImp::_dropMadeFile() noexcept
{
    if (!_packagePathMadeHere)
        return;
    // Cleared before the file is given back, so a second call does nothing. The path itself stays;
    // _setPackagePath replaces it.
    _packagePathMadeHere = false;
    if (_tempFileMgr != nullptr && _packagePath.unitCount() != 0) {
        OwnedBstr made(Text(_packagePath));
        if (made.value != nullptr)
            _tempFileMgr->ReleaseTempFile(made.value);
    }
}

void OvBaseDocumentImp::_setPackagePath(const KVTString& path, bool madeHere)
{
    // Setting the same path again must not give back the very file that stays in use.
    if (!(path == _packagePath))
        _dropMadeFile();
    // The index belongs to the package opened before, so openFile stores a new one after this
    // call, not ahead of it.
    _openedIndex.reset();
    _packagePath = path;
    _packagePathMadeHere = madeHere && path.unitCount() != 0;
}

// Gets an empty temporary file name from the manager, which is created on first need and kept
// until the document is destroyed. Any failure gives an empty string. byProgId matters just for
// the call that creates the manager; later calls use the one held.
KVTString OvBaseDocumentImp::_managerFile(const wchar_t* prefix, bool byProgId)
{
    if (_tempFileMgr == nullptr) {
        CLSID clsid = CLSID_OvTempFileMgr;
        if (byProgId && FAILED(CLSIDFromProgID(L"OvCommon.OvTempFileMgr.1", &clsid)))
            return KVTString();
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOvTempFileMgr,
                                    reinterpret_cast<void**>(&_tempFileMgr))) ||
            _tempFileMgr == nullptr) {
            _tempFileMgr = nullptr;
            return KVTString();
        }
    }
    OwnedBstr wanted(prefix);
    OwnedBstr extension(L"tmp");
    BSTR made = nullptr;
    if (wanted.value == nullptr || extension.value == nullptr ||
        FAILED(_tempFileMgr->CreateTempFile(wanted.value, extension.value, &made))) {
        // Freed on failure too, in case a name was handed out; null is accepted.
        SysFreeString(made);
        return KVTString();
    }
    KVTString path(made);
    SysFreeString(made);
    return path;
}

HRESULT OvBaseDocumentImp::_copyToTemporary(const wchar_t* path)
{
    const KVTString copy = _managerFile(CopyPrefix, false);
    // FALSE lets the copy overwrite a file that already exists under the temporary name.
    if (copy.unitCount() == 0 || !CopyFileW(path, Text(copy), FALSE)) {
        // This name is not the package path yet, so _dropMadeFile would not know of it; it is
        // given back here.
        if (copy.unitCount() != 0 && _tempFileMgr != nullptr) {
            OwnedBstr unused(Text(copy));
            if (unused.value != nullptr)
                _tempFileMgr->ReleaseTempFile(unused.value);
        }
        _setPackagePath(KVTString(), false);
        return E_FAIL;
    }
    _setPackagePath(copy, true);
    return S_OK;
}

// ---- opening ----

HRESULT OvBaseDocumentImp::openFile(const wchar_t* path)
{
    // Reads the package header to choose a route: conversion for an image, a later wrap for a
    // classic file, a temporary copy when there is an editor, or the file in place without one. It
    // records the source; open does the opening.
    const KVTFile file{KVTString(path)};
    // A path set earlier stays, so the document can be known by a name other than that of the file
    // read.
    if (SysStringLen(_documentPath) == 0)
        setPath(path);

    KVTToolkit::KVTPackageReader::PackageInfo info;
    std::unique_ptr<KVTToolkit::KVTPackageReader> reader;
    _openFailure = KVTString();
    try {
        reader = std::make_unique<KVTToolkit::KVTPackageReader>(file, _password);
        reader->getPackageInfo(info);
    } catch (...) {
        // No package header that can be read: maybe an image. A package's
        // header over an archive that does not read is a damaged package.
        KVTString reason = L"Bad zip file";
        // Throws the caught exception again to find its type: a KVTException supplies its own
        // message, anything else leaves the default reason.
        try {
            throw;
        } catch (const KVTException& e) {
            reason = KVTString(e.message());
        } catch (...) {
        }
        // Set back explicitly, because the reader may have filled in part of info before it
        // failed.
        info.type = KVTToolkit::KVTPackageReader::Unknown;
        KVTToolkit::KVTPackageReader::PackageInfo header;
        try {
            KVTToolkit::KVTPackageReader::readPackageHeader(file, header);
        } catch (const KVTException&) {
        }
        // Returns before the switch, so the package path and input stream stay as they were, and
        // the reason is kept in _openFailure.
        if (header.type == KVTToolkit::KVTPackageReader::Package) {
            _openFailure = reason;
            return OvDamagedPackage;
        }
    }

    HRESULT result = S_OK;
    switch (info.type) {
    case KVTToolkit::KVTPackageReader::Unknown:
        result = _rasterRoute(path);
        break;
    case KVTToolkit::KVTPackageReader::Q2DStream:
    case KVTToolkit::KVTPackageReader::ClassicPackage:
        // Never read as a package: open wraps it.
        setClassic(true);
        // The version holds both numbers in one: 512 gives major 5 and minor 12.
        _versionMajor = info.version / 100;
        _versionMinor = info.version % 100;
        _setPackagePath(KVTString(), false);
        break;
    default:
        // 620 itself still counts as known; 630 is newer and gives the header text "(KVT V06.30)".
        // With an editor, both branches work on a temporary copy and leave the user's file alone.
        if (info.version > 620 && _editor != nullptr) {
            _editor->newerPackage(true);
            wchar_t header[32];
            std::swprintf(header, 32, L"(KVT V%02u.%02u)", info.version / 100, info.version % 100);
            _editor->setPackageHeader(KVTString(header));
            _editor->setTypeInfo(info.documentType);
            _editor->setManifest(reader->getManifest());
            result = _copyToTemporary(path);
        } else if (_editor != nullptr) {
            result = _copyToTemporary(path);
        } else {
            _setPackagePath(KVTString(path), false);
            // If this allocation fails, open just passes no index. The entries must be taken over
            // before the reader is reset below.
            _openedIndex.reset(new (std::nothrow) KVTCore::tKVTOwnedBufferList);
            if (_openedIndex)
                _openedIndex->takeOver(reader->entryIndex());
        }
        break;
    }
    reader.reset();
    // open prefers an input stream to a package path, so one left from an earlier openStream would
    // win over this file.
    delete std::exchange(_inputStream, nullptr);
    return result;
}

HRESULT OvBaseDocumentImp::_rasterRoute(const wchar_t* path)
{
    // Emptied first, so that every failure below leaves no package path to open.
    _setPackagePath(KVTString(), false);
    KVTString author = EnvironmentText("USERNAME");
    if (author.unitCount() == 0)
        author = EnvironmentText("USER");
    std::unique_ptr<OvRasterConverter> converter(OvCreateRasterConverter(Text(author)));
    if (!converter)
        return E_FAIL;
    const KVTString package = _managerFile(ConvertedPrefix, true);
    if (package.unitCount() == 0)
        return E_FAIL;
    wchar_t measure[4] = {};
    // LOCALE_IMEASURE gives "0" for metric, which selects 3; "1" or a failed query selects 2.
    const int mode =
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, 4) != 0 && measure[0] == L'0' ? 3 : 2;
    const int converted = converter->Convert(path, Text(package), mode);
    converter.reset();
    // Zero means converted. Otherwise the file, not yet recorded as the package path, goes back to
    // the manager here.
    if (converted != 0) {
        OwnedBstr unused(Text(package));
        if (unused.value != nullptr && _tempFileMgr != nullptr)
            _tempFileMgr->ReleaseTempFile(unused.value);
        return E_FAIL;
    }
    _setPackagePath(package, true);
    if (_editor != nullptr)
        _editor->rasterConverted(true);
    return S_OK;
}

HRESULT OvBaseDocumentImp::openStream(IStream* stream)
{
    delete std::exchange(_inputStream, nullptr);
    auto* adapter = new (std::nothrow) EnsembleIStreamInputStream(true, _progress);
    if (adapter == nullptr)
        return E_FAIL;
    // attach throws for a null stream or a stream length of 0. The adapter is stored after it
    // succeeds, so a failure leaves the document with no input stream.
    try {
        adapter->attach(_streamLength, stream);
    } catch (...) {
        delete adapter;
        throw;
    }
    _inputStream = adapter;
    // Only a copy this document made goes; a package the user gave stays.
    _setPackagePath(KVTString(), false);
    if (_editor != nullptr)
        _editor->streamOpened(true);
    return S_OK;
}

// Wraps a classic file in a temporary package, which becomes the caller's, or gives null if the
// file cannot be read. The end message follows a KVTException on the packager route too, so
// handlers see begin and end as a pair.
KVTTempFile* OvBaseDocumentImp::preparePackageFile(KVTFile& file)
{
    const KVTString classic = file.name();
    ConvertClassicBeginMessage begin(classic);
    DispatchToHandlers(begin, *this);

    std::wstring name = SysStringLen(_documentPath) != 0 ? std::wstring(_documentPath) : std::wstring();
    // The added null gives the path functions a terminated buffer to edit in place, even when the
    // name is empty. A path ending in "Floor%20Two.dat" becomes "Floor%20Two.dat", then "Floor
    // Two.dat", then "Floor Two".
    name.push_back(0);
    PathStripPathW(name.data());
    name.resize(std::wcslen(name.c_str()));
    for (std::size_t at = name.find(L"%20"); at != std::wstring::npos; at = name.find(L"%20", at + 1))
        name.replace(at, 3, L" ");
    name.push_back(0);
    PathRemoveExtensionW(name.data());
    const KVTString sheet(name.c_str());

    KVTTempFile* package = nullptr;
    if (_editor != nullptr) {
        package = _editor->packageClassic(sheet);
    } else {
        KVTStreamFileDescriptor descriptor(file, KVTString(L"rb"));
        try {
            descriptor.open();
            KVTFileInputStream input;
            input.attach(&descriptor, false);
            package = Q2dStreamPackager().CreateFile(&input, sheet);
            input.detach();
        } catch (const KVTException&) {
            // The classic file cannot be read: nothing to open.
            package = nullptr;
        }
        // An exception above can leave the descriptor open, so it is closed after the catch and
        // not inside the try.
        if (descriptor.isOpen())
            descriptor.close();
    }

    ConvertClassicEndMessage end(classic);
    DispatchToHandlers(end, *this);
    return package;
}

// Tries the sources in a fixed order: classic file, input stream, package path. Null means there
// was nothing to open.
KVTAppLoaderConfig* OvBaseDocumentImp::open()
{
    if (isClassic()) {
        // A classic file is read from the document path, because openFile left the package path
        // empty for it.
        const KVTFile classic{KVTString(_documentPath)};
        KVTFile source(classic);
        KVTTempFile* package = preparePackageFile(source);
        // The comparison keeps a package alive if the same one is handed back on a second open.
        if (_ownsTempPackage && _tempPackage != package)
            DeleteTemporaryPackage(_tempPackage);
        _tempPackage = package;
        _ownsTempPackage = true;
        if (package == nullptr)
            return nullptr;
        delete std::exchange(_packageFile, nullptr);
        _packageFile = new KVTFile(package->file());
        _opened = true;
        return &KVTAppDocument::open(*_packageFile);
    }
    if (_inputStream != nullptr) {
        _opened = true;
        return &KVTAppDocument::open(*_inputStream);
    }
    // A document built over a temporary package opens that package.
    const KVTString path = packageFileRead();
    if (path.unitCount() == 0)
        return nullptr;
    delete std::exchange(_packageFile, nullptr);
    _packageFile = new KVTFile(path);
    _opened = true;
    // Moved out of the member, so the index serves this one open and is freed on return. It is
    // passed on just when the path is the one it was read from, not that of a temporary package.
    const std::unique_ptr<KVTCore::tKVTOwnedBufferList> index = std::move(_openedIndex);
    return &KVTAppDocument::open(*_packageFile, path == _packagePath ? index.get() : nullptr);
}

// Empty for a stream, which has no file. A package path wins over the temporary package; for an
// opened classic document the path is empty, so the wrapped package is named.
KVTString OvBaseDocumentImp::packageFileRead() const
{
    if (_inputStream != nullptr && !_classic)
        return KVTString();
    return _packagePath.unitCount() == 0 && _tempPackage != nullptr ? _tempPackage->file().name() : _packagePath;
}

bool OvBaseDocumentImp::load()
{
    // Nothing opened: nothing that could be read whole.
    if (!_opened)
        return false;
    return KVTAppDocument::load();
}

HRESULT OvBaseDocumentImp::close()
{
    if (_closed)
        return S_OK;
    // The editor is told and deleted before the sections close, so it cannot act on closed ones.
    if (_editor != nullptr) {
        _editor->closing();
        delete std::exchange(_editor, nullptr);
    }
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(getSections(false));
    for (; walk && walk->valid(); walk->next())
        if (auto* sibling = OvSiblingSection(walk->get()))
            sibling->close();
    // Set last: if a section throws while closing, the next call walks the sections again.
    _closed = true;
    return S_OK;
}

// ---- messages ----

KVTAppMessage::Response* OvBaseDocumentImp::handle(KVTAppVersionUpdateMessage& message)
{
    _versionMajor = message.major();
    _versionMinor = message.minor();
    return KVTAppDocument::handle(message);
}

KVTAppMessage::Response* OvBaseDocumentImp::handle(KVTAppVersionClassicMessage& message)
{
    return KVTAppDocument::handle(message);
}

KVTAppMessage::Response* OvBaseDocumentImp::handle(KVTAppPackageEncryptedMessage& message)
{
    // The stored password answers once: a later question means it failed,
    // and the handlers decide.
    if (_password.unitCount() != 0 && !_passwordOffered) {
        _passwordOffered = true;
        auto* answer = new KVTAppPackageEncryptedMessage::Response(_password);
        answer->setStatus(KVTAppMessage::Response::DefaultStatus);
        return answer;
    }
    return KVTAppDocument::handle(message);
}

KVTAppMessage::Response* OvBaseDocumentImp::handle(KVTAppSectionAvailableMessage& message)
{
    // The framework goes first, so that the section can be found by name afterwards and given the
    // error handler.
    Answer answer(KVTAppDocument::handle(message));
    if (message.section() != nullptr)
        if (KVTAppSection* section = findSection(message.section()->name()))
            section->registerMessageHandler(static_cast<DocumentErrorMessage::Handler*>(this));
    return answer.release();
}

KVTAppMessage::Response* OvBaseDocumentImp::handle(KVTAppSectionReadyMessage& message)
{
    Answer framework(KVTAppDocument::handle(message));
    // An answer other than the default is final: the document's handlers are not asked and the
    // unavailable handler is not registered.
    if (framework && framework->status() != KVTAppMessage::Response::DefaultStatus)
        return framework.release();
    framework.reset();
    KVTAppMessage::Response* answer = nullptr;
    dispatch(message, &answer);
    Answer relayed(answer);
    if (KVTAppSection* section = message.section())
        section->registerMessageHandler(static_cast<OvSectionUnavailableMessage::Handler*>(this));
    return relayed.release();
}

KVTAppMessage::Response* OvBaseDocumentImp::handle(DocumentErrorMessage& message)
{
    KVTAppMessage::Response* answer = nullptr;
    dispatch(message, &answer);
    return answer;
}

KVTAppMessage::Response* OvBaseDocumentImp::handle(OvSectionUnavailableMessage& message)
{
    KVTAppSection* section = message.section();
    if (section == nullptr)
        return nullptr;
    Answer answer;
    try {
        // The reply is stored before the relay is told, so a throw from sectionUnavailable does
        // not lose it.
        if (auto* relay = dynamic_cast<OvBaseSection::MessageRelay*>(_findMessageRelay(section->type()))) {
            KVTAppMessage::Response* reply = nullptr;
            relay->relayUnavailable(*this, message, &reply);
            answer.reset(reply);
            relay->sectionUnavailable(section);
        }
    } catch (...) {
        // A sibling's failure stays there.
    }
    try {
        // Ends the registration made when the section became ready; the next ready message makes a
        // new one.
        section->unregisterMessageHandler(static_cast<OvSectionUnavailableMessage::Handler*>(this));
    } catch (const KVTException&) {
    }
    return answer.release();
}

void OvBaseDocumentImp::notifyOwnableDeletion(KVTOwnable& ownable)
{
    KVTAppDocument::notifyOwnableDeletion(ownable);
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> walk(KVTAppDocument::getGlobalSections());
    for (; walk && walk->valid(); walk->next()) {
        // Compared by address alone, since the object is being deleted and should not be called.
        if (static_cast<KVTOwnable*>(walk->value()) == &ownable) {
            const KVTString type(walk->key());
            // The key is copied and the walk dropped before the entry is taken out, because both
            // depend on the map that changes.
            walk.reset();
            _takeGlobalSection(type);
            return;
        }
    }
}
