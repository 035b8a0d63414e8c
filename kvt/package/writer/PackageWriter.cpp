// Gathers sections, interfaces and contents into a manifest and writes them as one zip archive.
// Sections are added first, each registered with the manifest; write() then merges contents if
// asked, settles the package version, writes the entries through a serializer and descriptor, and
// commits a work file only when everything succeeded. Failures while reading a source are raised
// again with the entry named and marked per thread, so they can be told from failures of the
// written package. Contents moved by a merge go back to their managers after a successful write,
// or else in the destructor.
#define KVT_SOURCE_UNIT L"kvt/package/writer/PackageWriter"

#include "kvt/package/writer/PackageWriter.h"

#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Interface.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/utility/KVTPackageFileDescriptor.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/package/writer/PackageVersionExtension.h"
#include "kvt/package/writer/extensions/6.00/PackageVersionExtension.h"
#include "kvt/package/writer/extensions/6.01/PackageVersionExtension.h"
#include "kvt/package/writer/extensions/6.11/PackageVersionExtension.h"
#include "kvtcore/Exception.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "kvtcore/Vector.h"
#include "kvtcore/WorkFile.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "kvtcore/zip/zip.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// Serves both the descriptor resource's href and the name of the zip entry, so the two agree.
const wchar_t* const kvtDescriptorSuffix = L"\\descriptor.xml";

// Deflate data read from a package is taken over as it is stored where
// compressing it again would gain nothing asked for: at level 0, or at the
// maximum level it was made at. Encrypted and stored entries are copied as
// every other stream is.
bool takenAsStored(const unzEntryInformation& entry, int level) noexcept
{
    if ((entry.flags & KVTZipFormat::FlagEncrypted) != 0 || entry.method != KVTZipFormat::MethodDeflated)
        return false;
    // At level 0 any unencrypted deflate data qualifies, however it was made. At 8 or 9 the level
    // bits, masked with the fastest flag, must equal the maximum's, so an entry made at a lower
    // level is compressed again. At level 6 nothing qualifies.
    return level == 0 ||
           ((level == 8 || level == 9) &&
            (entry.flags & KVTZipFormat::FlagLevelFastest) == KVTZipFormat::FlagLevelMaximum);
}

// The last failure of a source read this thread raised, which tells it
// from the written package's own.
thread_local KVTRaisedMark lastSource;

// "section T, entry E: reason", the section by its title (its name without
// one).
KVTString sourceMessage(const KVTPackageWriter::Source& from, const wchar_t* reason)
{
    if (from.section == nullptr)
        return KVTEntryFailureMessage(nullptr, from.entry, reason);
    const KVTString& title = from.section->title().unitCount() != 0 ? from.section->title() : from.section->name();
    return KVTEntryFailureMessage(&title, from.entry, reason);
}

// Raises `made`, noted as the source's.
template <class Kind>
[[noreturn]] void raiseNoted(const Kind& made)
{
    // Marked before the throw, because SourceFailed compares a caught exception with this mark.
    lastSource.mark(made);
    throw made;
}

// Raises `e` again as the source's: of its own kind, from where it came,
// its message prefixed with the section and entry (a caller that asks for
// a password on KVTInvalidPasswordException still gets that).
[[noreturn]] void sourceFailure(const KVTPackageWriter::Source& from, const KVTException& e)
{
    const KVTString message = sourceMessage(from, e.message());
// Expands to one exact type test for each listed kind. typeid does not match base classes, so a
// kind that is not listed ends as the KVTIOException below. Either way the function, file and line
// stay those of the first failure.
#define KVT_RAISE_AS_ITS_KIND(Kind)                                                          \
    if (typeid(e) == typeid(Kind))                                                           \
        raiseNoted(Kind(message, e.function(), e.file(), e.line()));
    KVT_EXCEPTION_KINDS(KVT_RAISE_AS_ITS_KIND)
#undef KVT_RAISE_AS_ITS_KIND
    raiseNoted(KVTIOException(message, e.function(), e.file(), e.line()));
}

// A source that gives less than it announced.
[[noreturn]] void sourceEndedEarly(const KVTPackageWriter::Source& from, const char* function)
{
    // Goes through sourceFailure to get the same prefix and mark as a failure the source raised
    // itself.
    sourceFailure(from, KVTIOException(L"The entry's data ended before its announced size", function, KVT_THROW_UNIT,
                                       __LINE__));
}

// Runs a read of the copied entry's source: a failure of it is raised
// again as the source's, naming the entry.
template <class Read>
auto fromSource(const KVTPackageWriter::Source& from, Read&& read) -> decltype(read())
{
    // Only the read belongs in the callable: a write to the package made inside it would be marked
    // as the source's failure. Exceptions not derived from KVTException pass through unchanged and
    // unmarked.
    try {
        return read();
    } catch (const KVTException& e) {
        sourceFailure(from, e);
    }
}

KVTString entryOf(const KVTString& sectionName, const wchar_t* suffix)
{
    KVTString name(sectionName);
    name.append(suffix);
    return name;
}

// Room for one more entry, so that appending cannot fail.
template <class List>
void ReserveOneMore(List& list, const char* function)
{
    if (list.size() < list.capacity())
        return;
    try {
        // Doubles from a floor of 8: a capacity of 0 grows to 8, a full 8 to 16. Callers reserve
        // before they hand something to the manifest, so the push_back that follows cannot fail
        // and leave the manifest holding what the list lacks.
        list.reserve(std::max<std::size_t>(8, 2 * list.capacity()));
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate section list", function);
    }
}

} // namespace

// The extension may be null, in which case write() settles the version itself. The destructor
// deletes it, so the caller must not.
KVTPackageWriter::KVTPackageWriter(const KVTFile& file, const KVTString& password,
                                   KVTPackageVersionExtension* extension)
    : _file(file), _password(password), _extension(extension)
{
}

KVTPackageWriter::~KVTPackageWriter()
{
    // A write that failed or stopped must not take the contents it moved
    // down with the package's manager.
    try {
        // Has to run before the deletes below, since giving contents back goes through the
        // manifest's content manager. Nothing may escape a destructor, so a failed restore is
        // swallowed.
        if (!_contentOrigins.empty())
            _restoreContent();
    } catch (...) {
    }
    delete _extension;
    delete _serializer;
    delete _descriptor;
    delete _manifest;
}

void KVTPackageWriter::_ensureManifest()
{
    if (_manifest)
        return;
    // Its lists may allocate as they are made.
    try {
        // Both ways of running out of memory end at the check below: the nothrow new gives null,
        // and a bad_alloc from inside the constructor leaves _manifest null.
        _manifest = new (std::nothrow) KVTManifest(_identifiers.uuid(true));
    } catch (const std::bad_alloc&) {
    }
    if (!_manifest)
        KVT_THROW(KVTMemoryException, L"Failed to create manifest",
                  "KVTToolkit::KVTPackageWriter::_ensureManifest");
}

void KVTPackageWriter::attachContentManager(KVTContentManager* manager, bool own)
{
    _ensureManifest();
    _manifest->attachContentManager(manager, own, true);
}

// Sections added before this call are recorded with the manifest's content manager; later ones are
// recorded by addSection with their own. emplace never replaces a record that exists, so a second
// call keeps those already made.
void KVTPackageWriter::enableContentMerge(std::uint32_t mode)
{
    _contentMergeEnabled = true;
    _mergeMode = mode;
    if (_sections.empty())
        return;
    _ensureManifest();
    for (KVTSection* section : _sections)
        _sectionManagers.emplace(section, _manifest->contentManager());
}

void KVTPackageWriter::_addDescriptorResource(KVTSection& section)
{
    // Never destroyed, as writers may run while the program's statics end.
    static const KVTString& role = *new KVTString(KVTResourceRole::Descriptor);
    static const KVTString& mime = *new KVTString(L"text/xml");
    // Made before the old descriptor resources are removed, so a failed allocation leaves the
    // section as it was. The href follows the section's current name: a section named "S1" gets
    // "S1\descriptor.xml". A rename must therefore come before this call.
    KVTPointer<KVTResource> descriptor(new (std::nothrow) KVTResource(KVTString(), role, mime,
                                                                      entryOf(section.name(), kvtDescriptorSuffix)));
    if (!descriptor)
        KVT_THROW(KVTMemoryException, L"Failed to allocate desriptor resource",
                  "KVTToolkit::KVTPackageWriter::_addDescriptorResource");
    section.removeResourcesByRole(KVTResourceRole::Descriptor, true);
    section.adoptResource(descriptor.release(), true, true, nullptr);
}

void KVTPackageWriter::addGlobalSection(KVTGlobalSection* section)
{
    static constexpr const char* function = "KVTToolkit::KVTPackageWriter::addGlobalSection";
    if (!section)
        KVT_THROW(KVTInvalidArgumentException, L"No section provided", function);
    // A refusal is silent: the section is not added and stays the caller's, with no exception to
    // tell so.
    if (_extension && !_extension->acceptGlobalSection(section))
        return;
    _ensureManifest();
    // Points at the flag of the section's type if that type may occur only once in a package. For
    // other types it stays null and any number of sections is accepted.
    bool* once = nullptr;
    for (auto [type, added] : {std::pair{KVTLaminaGlobalSectionType, &_laminaGlobalAdded},
                               std::pair{KVTCorpusGlobalSectionType, &_corpusGlobalAdded}}) {
        if (!(section->type() == type))
            continue;
        if (*added) {
            KVTString message(L"Global section already exists [");
            message.append(section->type());
            message.append(L"]");
            throw KVTUnexpectedException(static_cast<const wchar_t*>(message), function, KVT_THROW_UNIT,
                                         __LINE__);
        }
        once = added;
    }
    // Follows the duplicate check, so a section rejected there keeps the descriptor resources it
    // came with.
    _addDescriptorResource(*section);
    ReserveOneMore(_globalSections, function);
    // Raising, the manifest does not hold the section: it stays the caller's.
    _manifest->provideSection(section);
    _globalSections.push_back(section);
    // Set once the section is in: a failed add leaves room for another.
    if (once)
        *once = true;
}

void KVTPackageWriter::addSection(KVTSection* section, KVTInterface* interface)
{
    static constexpr const char* function = "KVTToolkit::KVTPackageWriter::addSection";
    if (!section)
        KVT_THROW(KVTInvalidArgumentException, L"No section provided", function);
    // Refused, the section leaves no record: its caller may delete it.
    if (_extension && !_extension->acceptSection(section, interface))
        return;
    bool recorded = false;
    if (_contentMergeEnabled && section->contentManager()) {
        try {
            // True only if this call made the record. When the section was recorded earlier, a
            // failure below must not erase that older record.
            recorded = _sectionManagers.emplace(section, section->contentManager()).second;
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate section record", function);
        }
    }
    // A section that is not added leaves no record either.
    try {
        // Only a global section's constructor marks it global.
        if (section->isGlobal()) {
            // addGlobalSection returns nothing, so a refusal shows only in the list not having
            // grown. A global section is thus asked about twice, by acceptSection above and by
            // acceptGlobalSection there.
            const std::size_t held = _globalSections.size();
            addGlobalSection(static_cast<KVTGlobalSection*>(section));
            // Refused there.
            if (recorded && _globalSections.size() == held)
                _sectionManagers.erase(section);
            return;
        }
        _addOrdinarySection(*section, interface);
    } catch (...) {
        if (recorded)
            _sectionManagers.erase(section);
        throw;
    }
}

void KVTPackageWriter::_addOrdinarySection(KVTSection& section, KVTInterface* interface)
{
    _ensureManifest();
    // An interface passed in is provided as it is and does not note the section's kind, so a later
    // section of that kind without one still has its interface built.
    if (interface) {
        _manifest->provideInterface(interface);
    } else {
        // A kind of section builds the same interface for every section of
        // it, and the manifest keeps the first: thousands of sections of a
        // kind build it once.
        const std::type_index kind(typeid(section));
        if (std::find(_interfaceKinds.begin(), _interfaceKinds.end(), kind) == _interfaceKinds.end()) {
            // Reserved first, so that once the manifest has taken the interface, noting the kind
            // cannot fail.
            ReserveOneMore(_interfaceKinds, "KVTToolkit::KVTPackageWriter::addSection");
            // Ours until the manifest takes it.
            std::unique_ptr<KVTInterface> built(section.buildInterface());
            if (built) {
                _manifest->provideInterface(built.get());
                built.release();
            }
            // Noted only after the manifest took the interface, so a failure lets the next section
            // of the kind try again. A kind that builds no interface is noted too and not asked
            // again.
            _interfaceKinds.push_back(kind);
        }
    }
    const KVTSection::Behavior behavior = section.behavior();
    // Renaming comes before the descriptor resource is made, whose href contains the name, and
    // before the manifest gets the section.
    if (behavior.renameOnPublish)
        section.rename(_identifiers.next(true));
    if (behavior.publishDescriptor) {
        // Only sections that publish a descriptor use up a number, so their plot orders rise by
        // 1.0 without gaps in the order of adding.
        section.setPlotOrder(_nextPlotOrder);
        _nextPlotOrder += 1.0;
        _addDescriptorResource(section);
    }
    ReserveOneMore(_sections, "KVTToolkit::KVTPackageWriter::addSection");
    // Raising, the manifest does not hold the section: it stays the caller's.
    _manifest->provideSection(&section);
    _sections.push_back(&section);
    // These counts decide the document type and the fallback version in write(), so they rise only
    // once the section is in the list.
    if (section.type() == KVTLaminaSectionType)
        ++_laminaCount;
    else if (section.type() == KVTCorpusSectionType)
        ++_corpusCount;
}

void KVTPackageWriter::write(const KVTString& sourceProductVendor,
                             const KVTString& sourceProductName,
                             const KVTString& sourceProductVersion,
                             const KVTString& kvtProductVendor, const KVTString& kvtProductVersion,
                             int zipMode)
{
    static const char* const function = "KVTToolkit::KVTPackageWriter::write";
    // Adding a section or attaching a content manager makes the manifest. A writer on which
    // neither was done has nothing to write.
    if (!_manifest)
        KVT_THROW(KVTNullPointerException, L"Cannot write package - no manifest exists", function);
    // A lamina wins over a corpus: one lamina section and two corpus sections give the lamina's
    // id. With neither, the text stays empty and _writeEntries writes no type entry.
    const KVTString documentType = _laminaCount != 0   ? KVTString(KVTLaminaInterfaceId)
                                   : _corpusCount != 0 ? KVTString(KVTCorpusInterfaceId)
                                                       : KVTString();
    // Must precede the version choice below, because a merge can put contents into the package's
    // manager, and their presence decides the version.
    if (_contentMergeEnabled)
        _mergeContent();
    // With no extension given, contents in the package or a section resource of one of the three
    // roles mean the current version, written with _extension left null. Otherwise the hooks of an
    // older version are chosen from the section counts.
    if (!_extension) {
        bool current = false;
        if (KVTContentManager* contents = _manifest->contentManager())
            current = contents->contents().size() != 0;
        for (std::size_t i = 0; !current && i < _sections.size(); ++i)
            for (const wchar_t* role :
                 {KVTResourceRole::ContentPresentation, KVTResourceRole::MarkupContentPresentation,
                  KVTResourceRole::RasterOverlay}) {
                if (_sections[i]->firstResourceByRole(role)) {
                    current = true;
                    break;
                }
            }
        if (!current) {
            // Without corpus sections the 6.0 hooks serve. A single corpus section and no lamina
            // takes the type info hooks, and other mixtures the 6.11 ones: one lamina and one
            // corpus end there, as do two corpora.
            if (_corpusCount == 0)
                _extension = new (std::nothrow) KVTPackageVersion60Extension();
            else if (_laminaCount == 0 && _corpusCount == 1)
                _extension = new (std::nothrow) KVTPackageVersionTypeInfoExtension(KVTCorpusInterfaceId);
            else
                _extension = new (std::nothrow) KVTPackageVersion611Extension(documentType);
        }
    }
    if (_extension && !_extension->prewrite(sourceProductVendor, sourceProductName,
                                            sourceProductVersion, kvtProductVendor,
                                            kvtProductVersion, zipMode))
        return;
    if (!_serializer) {
        _serializer = new (std::nothrow) KVTXMLSerializer(_identifiers);
        if (!_serializer)
            KVT_THROW(KVTMemoryException, L"Failed to allocate serializer", function);
    }
    // Set when this call makes the descriptor. Only then is it opened below and the work file
    // discarded on failure.
    bool opened = false;
    if (!_descriptor) {
        // Without an extension the package is numbered 6.20.
        const std::uint16_t major = _extension ? _extension->majorVersion() : 6;
        const std::uint16_t minor = _extension ? _extension->minorVersion() : 20;
        _descriptor = new (std::nothrow) KVTPackageFileDescriptor(_file, zipMode, major, minor);
        if (!_descriptor)
            KVT_THROW(KVTMemoryException, L"Failed to allocate file descriptor", function);
        // A work file given in _into is used in place of one made here. Whether an existing target
        // may be replaced is settled only for the one made here.
        if (!_into)
            _workFile = std::make_unique<KVTWorkFile>(
                _file, _replaceExisting ? KVTWorkFile::Existing::Replace : KVTWorkFile::Existing::Refuse);
        opened = true;
    }
    KVTWorkFile* const work = _into ? _into : _workFile.get();
    const KVTString products[] = {sourceProductVendor, sourceProductName, sourceProductVersion,
                                  kvtProductVendor, kvtProductVersion};
    try {
        if (opened)
            _descriptor->openOn(work->openDescriptor());
        _writeEntries(documentType, products, zipMode);
        // Closed inside the try, so a failure to finish the archive is treated like a failed
        // entry.
        _descriptor->close();
    } catch (...) {
        // Nothing half written is left: the work file goes, the target stays.
        // A disk refusing only the cleanup's flush is not the cause.
        const bool refused = opened && work->writeRefused();
        try {
            _descriptor->close();
        } catch (...) {
        }
        if (opened) {
            // The zip layer tells a full disk as its own failure: the work
            // file tells it as it tells its own, the file and the reason.
            if (refused)
                work->raiseRefusedWrite();
            work->discard();
        }
        throw;
    }
    // Reached only after the archive closed without an exception. A work file that came in through
    // _into is not committed here.
    if (!_into)
        _workFile->commit();
    // After a failure this is skipped, and the destructor does the restoring.
    if (_contentMergeEnabled)
        _restoreContent();
}

void KVTPackageWriter::_writeEntries(const KVTString& documentType, const KVTString* products, int)
{
    static const char* const function = "KVTToolkit::KVTPackageWriter::write";
    // With an extension present, the type entry is left to its hooks, so it is not written a
    // second time here.
    if (!_extension && documentType.unitCount() != 0)
        KVTWriteTypeInfoEntry(*_descriptor, documentType, _password, function, KVT_THROW_UNIT);
    if (_extension)
        _extension->prewriteManifest(*this, *_descriptor, *_serializer, _password);

    KVTPointer<KVTZippingOutputStream> manifestEntry(
        _descriptor->zip(L"manifest.xml", _password, true, _manifestLevel));
    // The order matches the products array write() builds, and both hold five items. A change to
    // one needs the same change in the other.
    static const wchar_t* const names[] = {L"SourceProductVendor", L"SourceProductName",
                                           L"SourceProductVersion", L"KVTProductVendor",
                                           L"KVTProductVersion"};
    for (std::size_t i = 0; i < 5; ++i) {
        // An empty product text leaves its property out of the manifest rather than writing it
        // blank.
        if (products[i].unitCount() == 0)
            continue;
        KVTProperty* property = new (std::nothrow)
            KVTProperty(names[i], products[i], KVTString(), KVTString(), KVTString());
        if (!property)
            KVT_THROW(KVTMemoryException, L"Failed to allocate property", function);
        _manifest->addProperty(property, true);
    }
    KVTProperty* toolkit = new (std::nothrow)
        KVTProperty(ToolkitVersionProperty, ToolkitVersion, KVTString(), KVTString(), KVTString());
    if (!toolkit)
        KVT_THROW(KVTMemoryException, L"Failed to allocate property", function);
    _manifest->addProperty(toolkit, true);
    // Comes after the properties are added, since the manifest is serialized with whatever it
    // holds at this moment.
    _serializeDocument(*manifestEntry, *_manifest, eManifest);
    // Let go before the next hook gets the descriptor, so the manifest's entry is not still held
    // while the extension works.
    manifestEntry.reset();

    if (_extension)
        _extension->postwriteManifest(*this, *_descriptor, *_serializer, _password);

    if (KVTContentManager* contents = _manifest->contentManager()) {
        // Gathered first, so that no content is opened or written while the manager's map is being
        // walked.
        std::vector<KVTContent*> list;
        KVTForEachValue(contents->contents(), [&](KVTContent* content) { list.push_back(content); });
        for (KVTContent* content : list) {
            // A content that was not loaded is copied from its input stream without being built
            // from it. A loaded one is written from memory, which carries any changes made to it.
            if (!content->loaded()) {
                _serializeContent(*content);
                continue;
            }
            KVTPointer<KVTZippingOutputStream> entry(
                _descriptor->zip(content->href(), _password, true));
            _serializeDocument(*entry, *content, eContent);
        }
    }

    for (KVTGlobalSection* section : _globalSections) {
        // A global section's descriptor is written without asking for publishDescriptor, as
        // addGlobalSection gives each one a descriptor resource.
        _serializeDescriptor(*section);
        std::vector<KVTResource*> resources;
        {
            KVTPointer<KVTSection::ResourceKVIterator> walk(
                KVTSection::wholeWalk(section->getResourcesByRole()));
            // The descriptor was just written from the section itself, so copying its resource
            // would add the entry twice.
            for (; walk->valid(); walk->next())
                if (!(walk->value()->role() == KVTResourceRole::Descriptor))
                    resources.push_back(walk->value());
        }
        for (KVTResource* resource : resources)
            _serializeResource(*section, *resource);
    }

    // Resources of these roles are written before a section's others, in this order. A section
    // holding a texture, a thumbnail and something else writes the thumbnail, the texture and then
    // the rest.
    static const wchar_t* const firstRoles[] = {KVTResourceRole::Thumbnail, KVTResourceRole::Font,
                                                KVTResourceRole::Streaming2D,
                                                KVTResourceRole::Streaming3D,
                                                KVTResourceRole::Texture};
    // Made once for every section's lookups.
    const KVTString firstRoleTexts[] = {firstRoles[0], firstRoles[1], firstRoles[2], firstRoles[3], firstRoles[4]};
    static_assert(std::size(firstRoles) == std::size(firstRoleTexts));
    // One list serves every section: thousands of sections make it once.
    std::vector<KVTResource*> resources;
    for (KVTSection* section : _sections) {
        if (section->behavior().publishDescriptor)
            _serializeDescriptor(*section);
        resources.clear();
        for (const KVTString& role : firstRoleTexts) {
            // Most sections hold none of these: no walk is made for them.
            if (!section->firstResourceByRole(role))
                continue;
            KVTPointer<KVTSection::ResourceIterator> walk(
                KVTSection::wholeWalk(section->findResourcesByRole(role)));
            for (; walk->valid(); walk->next())
                resources.push_back(walk->get());
        }
        {
            KVTPointer<KVTSection::ResourceKVIterator> walk(
                KVTSection::wholeWalk(section->getResourcesByRole()));
            for (; walk->valid(); walk->next()) {
                const KVTString& role = walk->value()->role();
                // Skips what the first pass already collected, so no resource is written twice.
                // Descriptors are left out even where the section publishes none.
                if (role == KVTResourceRole::Descriptor ||
                    std::any_of(std::begin(firstRoles), std::end(firstRoles),
                                [&](const wchar_t* first) { return role == first; }))
                    continue;
                resources.push_back(walk->value());
            }
        }
        for (KVTResource* resource : resources)
            _serializeResource(*section, *resource);
    }

    // Runs while the archive is still open: write() closes the descriptor only after this returns.
    if (_extension)
        _extension->postwrite(*this, *_descriptor, *_serializer, _password);
}

void KVTPackageWriter::_serializeDescriptor(KVTSection& section)
{
    // The entry name is built just as the descriptor resource's href is, so the section must not
    // be renamed between adding and writing.
    KVTPointer<KVTZippingOutputStream> entry(
        _descriptor->zip(entryOf(section.name(), kvtDescriptorSuffix), _password, true, _descriptorLevel));
    _serializeDocument(*entry, section, eDescriptor);
}

void KVTPackageWriter::_serializeDocument(KVTZippingOutputStream& entry,
                                          KVTXMLSerializable& document, std::uint32_t flags)
{
    // One serializer serves each document in turn, so it must be detached again on every way out,
    // also after a failure.
    _serializer->attach(entry);
    try {
        document.serializeXML(*_serializer, flags);
    } catch (...) {
        // The entry goes with the failed write; the serializer must not
        // keep it.
        try {
            // A failure of this flush is dropped, so that the caller sees the first cause.
            _serializer->detach();
        } catch (...) {
        }
        throw;
    }
    // Detaching flushes the serializer's buffer into the entry, so it has to come before the
    // close; otherwise the end of the document would be missing.
    _serializer->detach();
    entry.close();
}

void KVTPackageWriter::_serializeContent(KVTContent& content)
{
    static const char* const function = "KVTToolkit::KVTPackageWriter::_serializeContent";
    if (!_descriptor)
        KVT_THROW(KVTNullPointerException, L"No package descriptor exists", function);
    // A content is reported without a section, so a failure names only its entry.
    const Source from{nullptr, content.href()};
    // Opening the stream is already a read of the source, so it runs inside fromSource too.
    _copyEntry(content.href(), fromSource(from, [&] { return content.getInputStream(); }), from, function);
}

void KVTPackageWriter::_serializeResource(const KVTSection& section, KVTResource& resource)
{
    static const char* const function = "KVTToolkit::KVTPackageWriter::_serializeResource";
    if (!_descriptor)
        KVT_THROW(KVTNullPointerException, L"No package descriptor exists", function);
    KVTString made;
    // Without a published href the name is built from the section and the resource: "S1" and
    // "a.bin" give "S1\a.bin".
    if (resource.publishedHref().unitCount() == 0) {
        made = section.name();
        made.append(L"\\");
        made.append(resource.href());
    }
    const KVTString& name = made.unitCount() != 0 ? made : resource.publishedHref();
    // Failures name the href the data is read from, which can differ from the name it is written
    // under.
    const Source from{&section, resource.href()};
    // Already compressed data is passed with level 0, which also lets any unencrypted deflate
    // entry be copied as stored. With -1 the package's own mode decides.
    _copyEntry(name, fromSource(from, [&] { return resource.getInputStream(false); }), from, function,
               resource.alreadyCompressed() ? 0 : -1);
}

bool KVTPackageWriter::SourceFailed(const KVTException& e) noexcept
{
    // The mark is kept per thread, so this must be asked on the thread that caught the exception.
    return lastSource.marks(e);
}

void KVTPackageWriter::_copyEntry(const KVTString& name, KVTInputStream* source, const Source& from,
                                  const char* function, int level)
{
    // Holds the source from the start, so each way out below, by return or by exception, lets go
    // of it.
    KVTPointer<KVTInputStream> input(source);
    auto* entry = dynamic_cast<KVTUnzippingInputStream*>(source);
    // Raw copying needs a source that is itself a zip entry and a package without a password,
    // because data taken as stored is not encrypted on the way.
    if (entry && _password.unitCount() == 0 &&
        takenAsStored(entry->record(), level < 0 ? _descriptor->mode() : level)) {
        // Method, flags, checksum and both sizes go over unchanged, as they describe the very
        // bytes that are copied.
        const unzEntryInformation& record = entry->record();
        const zipCopiedData data{record.method, record.flags, record.crc, record.compressedSize,
                                 record.uncompressedSize};
        KVTPointer<KVTZippingOutputStream> output(_descriptor->zipCopied(name, data));
        unsigned char buffer[CopyBufferBytes];
        // At least one read: the one that delivers the last stored byte
        // checks the entry, also an empty one.
        for (;;) {
            const std::size_t read = fromSource(from, [&] { return entry->readRaw(buffer, sizeof buffer); });
            output->write(buffer, read);
            // The end is judged by what remains, not by the size of the read. An empty entry reads
            // 0 bytes once, finds nothing left and stops here without being taken for one that
            // ended early.
            if (entry->rawAvailable() == 0)
                break;
            if (read == 0)
                sourceEndedEarly(from, function);
        }
        output->close();
        return;
    }
    KVTPointer<KVTZippingOutputStream> output(_descriptor->zip(name, _password, true, level));
    // Has to precede the typeid below, which raises std::bad_typeid for a null source.
    if (!input || !output)
        KVT_THROW(KVTUnexpectedException, L"Error acquiring streams", function);
    // Bytes in memory (a page cut from a file, say) go to the entry from
    // where they lie, in one write. Only the plain stream's: a kind derived
    // from it may read otherwise.
    if (typeid(*source) == typeid(KVTBufferInputStream)) {
        std::size_t count = 0;
        // The exact type was just tested, so the static_cast holds. A null result means the bytes
        // cannot be had in place, and the loop below copies them.
        if (const KVTBytePiece* pieces = static_cast<KVTBufferInputStream*>(source)->piecesInPlace(count)) {
            output->writeLast(pieces, count);
            return;
        }
    }
    unsigned char buffer[CopyBufferBytes];
    const auto available = [&] { return fromSource(from, [&] { return input->available(); }); };
    // The amount is asked for anew each round, so a source may announce its data in portions;
    // copying ends when it reports 0. The smaller of that amount and the buffer size is read.
    for (std::size_t left = available(); left > 0; left = available()) {
        const std::size_t read = fromSource(from, [&] { return input->read(buffer, std::min(left, sizeof buffer)); });
        // A source that announces more than it gives would never end.
        if (read == 0)
            sourceEndedEarly(from, function);
        output->write(buffer, read);
    }
    output->flush();
    output->close();
}

void KVTPackageWriter::_mergeContent()
{
    // Taken by resource rather than by resource object id: a resource built
    // in memory has no object id until the manifest is written.
    std::vector<std::pair<KVTSection*, std::vector<std::pair<KVTResource*, KVTString>>>> mappings;
    // The mappings are copied before anything moves, because the second mode changes the sections'
    // own maps while it goes through them.
    bool any = false;
    for (auto& [section, manager] : _sectionManagers) {
        std::vector<std::pair<KVTResource*, KVTString>> mapping;
        // Resources with an empty content id refer to no content and take no part.
        for (const auto& [resource, contentId] : section->resourceContentMap())
            if (contentId.unitCount() != 0)
                mapping.emplace_back(resource, contentId);
        any = any || !mapping.empty();
        mappings.emplace_back(section, std::move(mapping));
    }
    // If no resource names a content, the merge ends here without touching the manifest.
    if (!any)
        return;
    _ensureManifest();
    KVTContentManager* package = _manifest->contentManager();
    if (!package)
        return;
    // Called only for sections recorded in _sectionManagers, each of which got an entry above, so
    // the search always finds one.
    auto mappingOf = [&](KVTSection* section) -> const auto& {
        return std::find_if(mappings.begin(), mappings.end(),
                            [&](const auto& entry) { return entry.first == section; })
            ->second;
    };
    // Mode 0 moves contents into the package as they are and leaves the resources' ids alone. The
    // other modes merge them into a single target content and point the resources at it.
    if (_mergeMode == 0) {
        for (auto& [section, manager] : _sectionManagers)
            for (const auto& [resource, contentId] : mappingOf(section)) {
                // The first content under an id stays. If two sections both name "7", the first
                // one's is inserted, and the second finds the id taken and moves nothing.
                if (package->getContent(contentId))
                    continue;
                KVTContent* content = manager->getContent(contentId);
                if (!content)
                    continue;
                // Noted before the move, so that even an insert that fails leaves a record for
                // _restoreContent to put right.
                _contentOrigins.emplace(content, content->contentManager());
                package->insertContent(content);
            }
        return;
    }
    KVTContent* target = package->getContent(KVTString());
    KVTSortedVector<KVTContent*> merged;
    // Contents deleted once merged, so that a second resource naming one is
    // still pointed at the target.
    std::vector<std::pair<KVTContentManager*, KVTString>> gone;
    // Follows the order of adding, so the target takes up contents in that order rather than in
    // the order of the record map.
    for (KVTSection* section : _sections) {
        auto recorded = _sectionManagers.find(section);
        if (recorded == _sectionManagers.end())
            continue;
        KVTContentManager* manager = recorded->second;
        for (const auto& [resource, contentId] : mappingOf(section)) {
            KVTContent* content = manager->getContent(contentId);
            // Two resources may name the same content of the package's manager. The first merges
            // and deletes it; for the second the lookup gives null, and this list shows that its
            // id must still be redirected.
            const bool wasGone = !content && std::find(gone.begin(), gone.end(),
                                                       std::pair{manager, contentId}) != gone.end();
            // The target needs no merging into itself, and an id that never led to a content keeps
            // its mapping.
            if (content == target || (!content && !wasGone))
                continue;
            if (content && merged.count(content) == 0) {
                target->mergeContent(content, _mergeMode == 1);
                merged.insert(content);
                // Only contents of the package's own manager are removed after merging. Those of a
                // section's separate manager stay where they are.
                if (manager == package) {
                    package->removeContent(contentId, KVTString(), true);
                    gone.emplace_back(manager, contentId);
                }
            }
            // Done for each resource, not just the one that caused the merge, so that none keeps
            // the id of a merged content.
            section->updateResourceContentMapping(resource, contentId, target->id());
        }
    }
}

void KVTPackageWriter::_giveBack(KVTContent* content, KVTContentManager* manager)
{
    KVTContentManager* package = _manifest->contentManager();
    if (package) {
        // Looks at the object and not just the id, since another content may be listed under the
        // same id and must stay. This also covers a content whose insert into the package failed.
        KVTContent* const* held = package->contents().find(content->id());
        if (held && *held == content)
            package->removeContent(content->id(), KVTString(), false);
    }
    // The old manager may still list the content or may have dropped it. Inserting is right only
    // in the second case; in the first the links back are enough.
    KVTContent* const* before = manager->contents().find(content->id());
    if (before && *before == content) {
        // Still listed there: only the ownership went.
        content->setOwner(*manager);
        content->setContentManager(manager);
    } else {
        manager->insertContent(content);
    }
}

void KVTPackageWriter::_restoreContent()
{
    _ensureManifest();
    KVTContentManager* package = _manifest->contentManager();
    // Contents that came from no manager or from the package's own have nowhere else to go and
    // stay in the package.
    for (auto& [content, manager] : _contentOrigins)
        if (manager && manager != package)
            _giveBack(content, manager);
    // Cleared only after each content went back, so a failure above keeps the records and the
    // destructor tries again. Once they are empty the destructor has nothing to restore, and
    // merging stays off until it is enabled again.
    _contentOrigins.clear();
    _sectionManagers.clear();
    _contentMergeEnabled = false;
}

} // namespace KVTToolkit
