// Turns the start and end events of a manifest into built objects, with an element's depth
// deciding what its name can mean: the root at 0, lists at 1, items at 2, a section's source at 3
// and its resources at 4. A list opens only when its provider flag is set, and the open list then
// chooses both the builder at an item's start and the hook at its end. In between, the item
// belongs to the reader. When a filter is set, its hook gets each value before the reader's own.
// Start and end events must come in matched pairs, since both move the one depth counter.
#define KVT_SOURCE_UNIT L"kvt/package/reader/ManifestReader"

#include "kvt/package/reader/ManifestReader.h"

#include "kvt/package/Content.h"
#include "kvt/package/Interface.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionBuilder.h"
#include "kvt/package/Source.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// Every element and root attribute comes through these: compared in place,
// a byte at a time, the names differ in their first bytes.
const char* Strip(const char* name)
{
    // The tests stop at the first byte that differs, the terminating null included, so a name
    // shorter than the prefix is not read past its end. "kvt:Section" gives "Section"; a name with
    // another prefix comes back whole.
    return name[0] == 'k' && name[1] == 'v' && name[2] == 't' && name[3] == ':' ? name + 4 : name;
}

bool Same(const char* a, const char* b) { return KVTAttributeNameEquals(a, b); }

} // namespace

KVTManifestReader::KVTManifestReader(KVTPackageReader* reader, std::uint8_t providerFlags)
    : _packageReader(reader), _builder(&_ownBuilder), _providerFlags(providerFlags)
{
}

KVTManifestReader::~KVTManifestReader() { delete _current; }

[[gnu::hot]] void KVTManifestReader::notifyStartElement(const char* rawName, const char** attributes)
{
    const char* name = Strip(rawName);
    const std::uint32_t depth = _depth;
    if (depth == 0) {
        if (!Same(name, "Manifest")) {
            // With no flags left, no list can open at depth 1, so a document with another root
            // builds nothing. Its elements are still counted.
            _providerFlags = 0;
        } else if (_providerFlags & (Version | ObjectID)) {
            bool version = false, objectId = false;
            // Names and values alternate and a null name ends them. The first attribute of each
            // name wins, and a null value is read as an empty string.
            for (const char** a = attributes; a && a[0]; a += 2) {
                const char* attribute = Strip(a[0]);
                const char* value = a[1] ? a[1] : "";
                if (!version && (_providerFlags & Version) && Same(attribute, "version")) {
                    version = true;
                    _provideVersion(KVTString::StringToDouble(value));
                } else if (!objectId && (_providerFlags & ObjectID) &&
                           Same(attribute, "objectId")) {
                    objectId = true;
                    _provideObjectID(value);
                }
            }
        }
    } else if (depth == 1) {
        struct List {
            const char* name;
            std::uint8_t bit;
        };
        const List lists[] = {{"Properties", Properties}, {"Interfaces", Interfaces},
                              {"Sections", Sections},     {"Dependencies", Dependencies},
                              {"Contents", Contents}};
        // Closed before the search, so an unknown list, or one whose flag is clear, leaves 0. With
        // flags 0x20 (Sections alone), "Contents" matches no entry here and its items match no
        // branch at depth 2.
        _openList = 0;
        for (const List& list : lists) {
            if ((_providerFlags & list.bit) && Same(name, list.name)) {
                _openList = list.bit;
                break;
            }
        }
    } else if (depth == 2) {
        // Cleared before a builder runs: if that throws, the destructor finds null and not an
        // object already deleted. The three pointers change together because they refer to one
        // item.
        delete _current;
        _current = nullptr;
        _currentItem = nullptr;
        _currentSection = nullptr;
        if (_openList == Properties && Same(name, "Property"))
            _hold<KVTProperty>(_builder->buildProperty(attributes));
        else if (_openList == Interfaces && Same(name, "Interface"))
            _hold<KVTInterface>(_builder->buildInterface(attributes));
        else if (_openList == Sections && Same(name, "Section") && _packageReader) {
            // Kept as a section too: every resource of the section goes to
            // it, and its end provides it as one.
            _currentSection = _packageReader->getSectionBuilder()->buildSection(attributes, _packageReader);
            _hold<KVTSection>(_currentSection);
        }
        else if (_openList == Dependencies && Same(name, "Dependency"))
            _hold<KVTDependency>(_builder->buildDependency(attributes));
        else if (_openList == Contents && Same(name, "Content"))
            _hold<KVTContent>(_builder->buildContent(attributes, _packageReader));
    } else if (depth == 3 && _openList == Sections && Same(name, "Source")) {
        // The section gets the source by reference, not its ownership: the built object is deleted
        // at the end of this block.
        if (_currentSection) {
            std::unique_ptr<KVTSource> source(_builder->buildSource(attributes));
            _currentSection->setSource(*source);
        }
    } else if (depth == 4 && _openList == Sections && Same(name, "Resource")) {
        // One element lies between the section and its resources, and its name is not tested.
        // Resources reach the section before its end tag provides it, so a hook gets the section
        // with them already handed over.
        if (_currentSection)
            _currentSection->adoptResource(_builder->buildResource(attributes, _packageReader), true, true,
                                           nullptr);
    }
    // Skipped elements count too, or the end events would come out at the wrong depth.
    ++_depth;
}

[[gnu::hot]] void KVTManifestReader::notifyEndElement(const char*)
{
    // Going down first gives the ending element the depth it started at: an item begun at 2 left
    // the counter at 3 and is back at 2 here. The test keeps an unmatched end from taking the
    // counter below 0.
    if (_depth > 0)
        --_depth;
    if (_depth == 0) {
        // The whole manifest is read: no name can come twice any more.
        // A deque's clear keeps at most one block and, unlike a fresh deque,
        // takes none: nothing here can fail.
        _sectionNameSlots.clear();
        _sectionNames.clear();
    } else if (_depth == 1) {
        _openList = 0;
    } else if (_depth == 2) {
        // Ownership moves to this local and the members are cleared before any hook runs. An
        // exception then deletes the item here, and the destructor does not delete it a second
        // time.
        std::unique_ptr<KVTXMLBuildable> item(_current);
        KVTSection* const section = std::exchange(_currentSection, nullptr);
        void* const built = std::exchange(_currentItem, nullptr);
        _current = nullptr;
        switch (_openList) {
        case Properties: _provideItem(item, built, &KVTManifestReader::_provideProperty); break;
        case Interfaces: _provideItem(item, built, &KVTManifestReader::_provideInterface); break;
        case Sections:
            // Two sections of one name would be one to every lookup and two
            // to everything that walks the list: the manifest is damaged.
            if (section) {
                // Checked before the section is provided, so a repeated name never reaches a hook;
                // the throw deletes the section through item.
                if (!_noteSectionName(section->name(), section->nameHash())) {
                    KVTString message(L"Section name ");
                    message.append(section->name());
                    message.append(L" appears twice in the manifest");
                    KVT_THROW(KVTIOException, static_cast<const wchar_t*>(message),
                              "KVTToolkit::KVTManifestReader::notifyEndElement");
                }
            }
            // The section is the item, known without asking its type again.
            _provideSection(section);
            if (section)
                item.release();
            break;
        case Dependencies: _provideItem(item, built, &KVTManifestReader::_provideDependency); break;
        case Contents: _provideItem(item, built, &KVTManifestReader::_provideContent); break;
        default: break;
        }
    }
}

bool KVTManifestReader::_noteSectionName(const KVTString& name, std::size_t nameHash)
{
    // Search and insert must use the same spread hash, or a noted name would not be found. The
    // names themselves are compared too, so two different names with equal hashes are both
    // accepted.
    const std::size_t hash = KVTSpreadHash(nameHash);
    if (_sectionNameSlots.find(hash, [&](std::uint32_t at) { return _sectionNames[at - 1] == name; }))
        return false;
    try {
        // Room for the slot is made before the name is stored, so a reserve that fails leaves no
        // name without a slot.
        _sectionNameSlots.reserve(_sectionNameSlots.size() + 1);
        _sectionNames.push_back(name);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate section name",
                  "KVTToolkit::KVTManifestReader::notifyEndElement");
    }
    // The size after the push is the new name's index plus 1: the first name is noted as 1 and
    // compared at index 0.
    _sectionNameSlots.insert(hash, static_cast<std::uint32_t>(_sectionNames.size()));
    return true;
}

template <class T>
void KVTManifestReader::_hold(T* item)
{
    // Both pointers are taken from the T itself. Converting to the base class may shift the
    // address, and a void pointer may only be cast back to the type it came from.
    _current = item;
    _currentItem = item;
}

template <class T>
void KVTManifestReader::_provideItem(std::unique_ptr<KVTXMLBuildable>& item, void* built,
                                     T* (KVTManifestReader::*dispatch)(T*))
{
    // Only an item element of the open list's kind holds an object, built
    // as that kind; any other element provides null.
    T* typed = static_cast<T*>(built);
    (this->*dispatch)(typed);
    // Decided by the pointer sent in, not by what the dispatch returned: a filter that drops or
    // replaces an item becomes responsible for the one it was given.
    if (typed)
        item.release();
}

double KVTManifestReader::_provideVersion(double v)
{
    // The filter's public hook is called, not its dispatch function, so a filter set on the filter
    // itself is not asked.
    return provideVersion(_filter ? _filter->provideVersion(v) : v);
}

const char* KVTManifestReader::_provideObjectID(const char* v)
{
    return provideObjectID(_filter ? _filter->provideObjectID(v) : v);
}

KVTDependency* KVTManifestReader::_provideDependency(KVTDependency* v)
{
    // Null can arrive here and in the other item hooks, from an element of another name inside the
    // open list or from a filter that returned null. An override must test for it.
    return provideDependency(_filter ? _filter->provideDependency(v) : v);
}

KVTInterface* KVTManifestReader::_provideInterface(KVTInterface* v)
{
    return provideInterface(_filter ? _filter->provideInterface(v) : v);
}

KVTProperty* KVTManifestReader::_provideProperty(KVTProperty* v)
{
    return provideProperty(_filter ? _filter->provideProperty(v) : v);
}

KVTSection* KVTManifestReader::_provideSection(KVTSection* v)
{
    return provideSection(_filter ? _filter->provideSection(v) : v);
}

KVTContent* KVTManifestReader::_provideContent(KVTContent* v)
{
    return provideContent(_filter ? _filter->provideContent(v) : v);
}

} // namespace KVTToolkit
