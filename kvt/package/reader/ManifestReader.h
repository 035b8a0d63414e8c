#pragma once

#include "kvt/package/XMLElementBuilder.h"
#include "kvt/package/reader/XMLCallback.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace KVTToolkit {

class KVTContent;
class KVTInterface;
class KVTPackageReader;
class KVTProperty;
class KVTSection;

// Turns the events of "manifest.xml" into objects, each handed to a provide
// hook when its element ends (the root's attributes when it starts). Keeps
// nothing itself; an object still being read when a parse stops is deleted
// with the reader.
class KVTManifestReader : public KVTXMLCallback {
public:
    // Provider flags.
    static constexpr std::uint8_t Version = 0x01;
    static constexpr std::uint8_t ObjectID = 0x02;
    static constexpr std::uint8_t Dependencies = 0x04;
    static constexpr std::uint8_t Interfaces = 0x08;
    static constexpr std::uint8_t Properties = 0x10;
    static constexpr std::uint8_t Sections = 0x20;
    static constexpr std::uint8_t Contents = 0x40;
    static constexpr std::uint8_t All = 0x7F;

    KVTManifestReader(KVTPackageReader* reader, std::uint8_t providerFlags);
    ~KVTManifestReader() override;

    void notifyStartElement(const char* name, const char** attributes) override;
    void notifyEndElement(const char* name) override;
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}

    virtual double provideVersion(double v) { return v; }
    virtual const char* provideObjectID(const char* v) { return v; }
    virtual KVTDependency* provideDependency(KVTDependency* v) { return v; }
    virtual KVTInterface* provideInterface(KVTInterface* v) { return v; }
    virtual KVTProperty* provideProperty(KVTProperty* v) { return v; }
    virtual KVTSection* provideSection(KVTSection* v) { return v; }
    virtual KVTContent* provideContent(KVTContent* v) { return v; }

    // Sees every item first and may replace or drop it; not owned.
    void setFilter(KVTManifestReader* filter) { _filter = filter; }
    std::uint8_t providerFlags() const noexcept { return _providerFlags; }

protected:
    double _provideVersion(double v);
    const char* _provideObjectID(const char* v);
    KVTDependency* _provideDependency(KVTDependency* v);
    KVTInterface* _provideInterface(KVTInterface* v);
    KVTProperty* _provideProperty(KVTProperty* v);
    KVTSection* _provideSection(KVTSection* v);
    KVTContent* _provideContent(KVTContent* v);

    KVTPackageReader* _packageReader;
    KVTXMLElementBuilder _ownBuilder;
    KVTXMLElementBuilder* _builder;

private:
    // Notes the name of a section read; false when one was read before.
    // nameHash: the name's KVTString::hash.
    bool _noteSectionName(const KVTCore::KVTString& name, std::size_t nameHash);
    template <class T>
    void _hold(T* item);
    template <class T>
    void _provideItem(std::unique_ptr<KVTXMLBuildable>& item, void* built, T* (KVTManifestReader::*dispatch)(T*));

    std::uint8_t _providerFlags;
    std::uint8_t _openList = 0;
    // The object of the item element being read; ours until provided.
    KVTXMLBuildable* _current = nullptr;
    // _current as the type it was built as (that of the open list), so
    // that providing it needs no cast at run time.
    void* _currentItem = nullptr;
    // _current as a section, when it is one.
    KVTSection* _currentSection = nullptr;
    KVTManifestReader* _filter = nullptr;
    // Names of the sections read so far (a name names one section), found
    // by their hash: one block of slots keeping each hash, and the copies
    // in blocks, rather than a node per name. Blocks, not one array: the
    // copies stay where they are as more come.
    std::deque<KVTCore::KVTString> _sectionNames;
    KVTCore::KVTHashSlots<std::uint32_t> _sectionNameSlots; // index in _sectionNames + 1
};

} // namespace KVTToolkit
