#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/reader/ManifestReader.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace KVTToolkit {

class KVTContentManager;
class KVTInterface;
class KVTPackageReader;
class KVTSection;

// The table of contents of a package: version, object id, interfaces,
// package properties and sections. It reads itself: its reader part hands
// every object of "manifest.xml" to the provide operations below. Used by
// one thread at a time.
class KVTManifest : public KVTManifestReader,
                    public KVTXMLSerializable,
                    public KVTPropertyContainer {
public:
    // A section list: sections leave it at either end in one step (a
    // document ends its sections last first, a print lets them go first
    // first).
    using SectionList = std::deque<KVTSection*>;

    // Walks one of the two section lists, in the order provided.
    class SectionIterator : public KVTCore::KVTIterator<KVTSection*> {
    public:
        explicit SectionIterator(const SectionList& list) : _list(list.begin(), list.end()) {}
        void reset() override { _at = 0; }
        bool valid() const override { return _at < _list.size(); }
        bool next() override;
        KVTSection*& get() override;

    private:
        // A snapshot: sections may leave the manifest while it is walked.
        std::vector<KVTSection*> _list;
        std::size_t _at = 0;
    };

    // To be read from the package.
    explicit KVTManifest(KVTPackageReader* reader);
    // To be written.
    explicit KVTManifest(const KVTCore::KVTString& objectId);
    KVTManifest(const KVTManifest&) = delete;
    KVTManifest& operator=(const KVTManifest&) = delete;
    // Deletes its interfaces and the sections it owns; stops observing the
    // others.
    ~KVTManifest() override;

    double provideVersion(double v) override;
    const char* provideObjectID(const char* v) override;
    KVTDependency* provideDependency(KVTDependency* v) override;
    KVTInterface* provideInterface(KVTInterface* v) override;
    KVTProperty* provideProperty(KVTProperty* v) override;
    KVTSection* provideSection(KVTSection* v) override;
    KVTContent* provideContent(KVTContent* v) override;

    // The caller deletes the iterator.
    SectionIterator* getSections() const;
    SectionIterator* getGlobalSections() const;
    // The manager becomes the manifest's; the one before is deleted when
    // deleteExisting is set and the manifest owns it, else let go.
    void attachContentManager(KVTContentManager* manager, bool own, bool deleteExisting);

    // The section provided last under that name (its name when provided).
    KVTSection* findSectionByName(const KVTCore::KVTString& name) const;
    // The same for a name whose hash (KVTString::hash) the caller holds, as
    // a section holds its own.
    KVTSection* findSectionByName(const KVTCore::KVTString& name, std::size_t nameHash) const;

    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;
    // The whole "manifest.xml", on one line.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    double version() const noexcept { return _version; }
    const KVTCore::KVTString& objectId() const noexcept { return _objectId; }
    std::size_t interfaceCount() const { return _interfaces.size(); }
    KVTInterface* interface(std::size_t index) const { return _interfaces.value(index); }
    std::size_t sectionCount() const noexcept { return _sections.size(); }
    std::size_t globalSectionCount() const noexcept { return _globalSections.size(); }
    KVTContentManager* contentManager() const noexcept { return _contentManager; }

private:
    void _forget(KVTSection* section);

    double _version = 0.0;
    KVTCore::KVTString _objectId;
    SectionList _sections;
    SectionList _globalSections;
    // A section and the name it was indexed under.
    struct _Named {
        KVTSection* section = nullptr;
        const KVTCore::KVTString* key = nullptr;
        explicit operator bool() const noexcept { return section != nullptr; }
    };
    // By the hash of a copy of the name: a section renamed later must not
    // change or free the index's key, and a lookup (several for every
    // resource a load delivers) is one probe, not a walk comparing names.
    KVTCore::KVTHashSlots<_Named> _byName;
    // The key each section went into the index under, so that forgetting
    // one costs a lookup, not a walk of the index.
    struct _NameKey {
        KVTCore::KVTString name;
        std::size_t hash; // its slot hash
    };
    std::unordered_map<const KVTSection*, _NameKey> _nameKeys;
    // Keyed by the text each interface holds; owned.
    KVTCore::KVTWCharKeySkipList<KVTInterface*> _interfaces;
    KVTContentManager* _contentManager = nullptr;
};

} // namespace KVTToolkit
