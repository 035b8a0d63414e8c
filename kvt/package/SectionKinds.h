/*
 * Declares the built-in section kinds, their type texts and the record that describes a
 * descriptor's root element. Each kind is at once a section and the reader of its own descriptor,
 * so the values that parsing yields arrive at its provide hooks and are later written by
 * serializeXML. A nested factory ties the kind to its type text, by which a section builder can
 * find it. The two global kinds share one base class that holds the bookmark and differ in type
 * text and namespace.
 */
#pragma once

#include "kvt/package/Section.h"
#include "kvt/package/reader/SectionDescriptorReader.h"

#include <cstdint>
#include <functional>

namespace KVTToolkit {

// Declarations are enough here because the sections hold these by pointer. The destructors that
// delete them are defined in SectionKinds.cpp, where the full types are included; defining them
// inline would delete incomplete types.
class KVTBookmark;
class KVTPaper;
class KVTUnits;

// Section type texts of the built-in kinds.
inline constexpr wchar_t KVTLaminaSectionType[] = L"com.orvane.kvt.lamina";
inline constexpr wchar_t KVTCorpusSectionType[] = L"com.orvane.kvt.corpus";
// The capital D is part of the type: the section builder matches a type's bytes exactly, so
// another spelling would not find this factory.
inline constexpr wchar_t KVTDataSectionType[] = L"com.orvane.kvt.Data";
// The global kinds have types of their own, so a package names them apart from single sheets and
// models.
inline constexpr wchar_t KVTLaminaGlobalSectionType[] = L"com.orvane.kvt.laminaGlobal";
inline constexpr wchar_t KVTCorpusGlobalSectionType[] = L"com.orvane.kvt.corpusGlobal";

// How a kind's descriptor root is written.
struct KVTDescriptorRoot {
    // Replaces whichever of the three flags the caller passed, and so decides the namespace of the
    // root and its children.
    std::uint32_t namespaceFlag;   // eLamina, eCorpus or eData
    const wchar_t* element;        // "Page", "Space", "Section", "Global"
    // Used as the name of the namespace declaration, as part of its value and, by address, as the
    // key of the kept texts. It must therefore be a literal or another string that outlives those
    // texts.
    const wchar_t* interfaceName;  // "lamina", "corpus", "Data"
    // Whether the root has an "objectId" attribute, taken from section.objectId().
    bool objectId;
    // Whether the root has a "plotOrder" attribute; off for the global roots.
    bool plotOrder;
    bool global;                   // adds eGlobal
};

// Writes the descriptor's root around the kind's own attributes and
// children; kinds call it for the descriptor form.
void KVTWriteDescriptorRoot(KVTSection& section, KVTXMLSerializer& serializer,
                            std::uint32_t flags, const KVTDescriptorRoot& root,
                            const std::function<void(std::uint32_t)>& attributes,
                            const std::function<void(std::uint32_t)>& children);

// A sheet: paper and colour.
class KVTLaminaSection : public KVTSection, public KVTLaminaSectionDescriptorReader {
public:
    class Factory : public KVTSection::Factory {
    public:
        Factory() : KVTSection::Factory(KVTLaminaSectionType) {}
        using KVTSection::Factory::build;
        // Declaring this override hides the base's other build overloads, so the using line above
        // brings them back.
        KVTSection* build(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                          KVTPackageReader* reader) override;
    };

    // For a section about to be read: colour is white and paper null until the descriptor supplies
    // them.
    KVTLaminaSection(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                     KVTPackageReader* reader);
    // A sheet to write; the paper is copied when given.
    KVTLaminaSection(const KVTCore::KVTString& title, const KVTCore::KVTString& objectId,
                     double plotOrder, const KVTSource& source, std::uint32_t colour,
                     const KVTPaper* paper);
    ~KVTLaminaSection() override;

    KVTInterface* buildInterface() override;
    using KVTSection::buildInterface;
    using KVTSection::readDescriptor;
    // Null reads into this section; otherwise the given reader receives the values and the
    // section's hooks are not the target.
    KVTResource* readDescriptor(KVTSectionDescriptorReader* reader) override;
    // The eDescriptor flag decides between the sheet's own root and the base class's form.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    using KVTLaminaSectionDescriptorReader::setFilter;

    // Stores into the title, not into the section's name.
    const char* provideName(const char* v) override;
    const char* provideObjectID(const char* v) override;
    double provideVersion(double v) override;
    double provideSectionPlotOrder(double v) override;
    // Kept unmasked; only the low 24 bits reach the written attribute.
    std::uint32_t provideColor(std::uint32_t v) override;
    // Consumes v and returns null; a null v keeps the present paper.
    KVTPaper* providePaper(KVTPaper* v) override;
    KVTProperty* provideProperty(KVTProperty* v) override;
    // This and the typed resource hooks below hand over to the same base method and cast its
    // result back with static_cast, so that method must return null or an object of the hook's
    // type.
    KVTResource* provideResource(KVTResource* v) override;
    KVTFontResource* provideFontResource(KVTFontResource* v) override;
    KVTGraphicResource* provideGraphicResource(KVTGraphicResource* v) override;
    KVTImageResource* provideImageResource(KVTImageResource* v) override;
    KVTContentPresentationResource*
    provideContentPresentationResource(KVTContentPresentationResource* v) override;

    // Still owned by the sheet, and null when it has none. The pointer goes stale once
    // providePaper replaces the paper or the sheet is destroyed.
    const KVTPaper* paper() const noexcept { return _paper; }
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    std::uint32_t colour() const noexcept { return _colour; }

private:
    // Owned: a private copy of what the constructor or providePaper was given.
    KVTPaper* _paper = nullptr;
    // A descriptor leaves white out, so a sheet read without "color" is white.
    std::uint32_t _colour = 0xFFFFFF;
};

// A model: units.
class KVTCorpusSection : public KVTSection, public KVTCorpusSectionDescriptorReader {
public:
    class Factory : public KVTSection::Factory {
    public:
        Factory() : KVTSection::Factory(KVTCorpusSectionType) {}
        using KVTSection::Factory::build;
        KVTSection* build(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                          KVTPackageReader* reader) override;
    };

    // Starts with no units; they are set only by provideUnits.
    KVTCorpusSection(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                     KVTPackageReader* reader);
    ~KVTCorpusSection() override;

    KVTInterface* buildInterface() override;
    using KVTSection::buildInterface;
    using KVTSection::readDescriptor;
    KVTResource* readDescriptor(KVTSectionDescriptorReader* reader) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    using KVTCorpusSectionDescriptorReader::setFilter;

    const char* provideName(const char* v) override;
    double provideVersion(double v) override;
    double provideSectionPlotOrder(double v) override;
    // Same ownership as the sheet's providePaper: v is copied and deleted, and null comes back.
    KVTUnits* provideUnits(KVTUnits* v) override;
    KVTProperty* provideProperty(KVTProperty* v) override;
    KVTResource* provideResource(KVTResource* v) override;
    // The model's resource hooks use the base type KVTResource for every sort, so unlike some of
    // the sheet's they need no narrowing of the result.
    KVTResource* provideFontResource(KVTResource* v) override;
    KVTResource* provideGraphicResource(KVTResource* v) override;
    KVTResource* provideImageResource(KVTResource* v) override;
    KVTResource* provideContentPresentationResource(KVTResource* v) override;

    // Null when the descriptor gave no units; valid until the next provideUnits call that replaces
    // them or the end of the section.
    const KVTUnits* units() const noexcept { return _units; }

private:
    KVTUnits* _units = nullptr;
};

// A data set.
class KVTDataSection : public KVTSection, public KVTDataSectionDescriptorReader {
public:
    class Factory : public KVTSection::Factory {
    public:
        Factory() : KVTSection::Factory(KVTDataSectionType) {}
        using KVTSection::Factory::build;
        KVTSection* build(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                          KVTPackageReader* reader) override;
    };

    // Adds no fields to those of the base classes, so there is nothing to free and no destructor
    // is declared.
    KVTDataSection(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                   KVTPackageReader* reader);

    KVTInterface* buildInterface() override;
    using KVTSection::buildInterface;
    using KVTSection::readDescriptor;
    KVTResource* readDescriptor(KVTSectionDescriptorReader* reader) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    using KVTDataSectionDescriptorReader::setFilter;

    const char* provideName(const char* v) override;
    // Data sets and sheets take an object id, matching the roots that write one; the model's root
    // has none.
    const char* provideObjectID(const char* v) override;
    double provideVersion(double v) override;
    double provideSectionPlotOrder(double v) override;
    KVTProperty* provideProperty(KVTProperty* v) override;
    KVTResource* provideResource(KVTResource* v) override;
    KVTResource* provideFontResource(KVTResource* v) override;
    KVTResource* provideImageResource(KVTResource* v) override;
    KVTResource* provideContentPresentationResource(KVTResource* v) override;
};

// What all sheets or all models of a package share, with a bookmark tree.
class KVTGlobalSection : public KVTSection, public KVTGlobalSectionDescriptorReader {
public:
    // Only passes constructors on; the two derived factories supply the type text and the build
    // that makes the concrete kind.
    class Factory : public KVTSection::Factory {
    public:
        using KVTSection::Factory::Factory;
    };

    // The derived class gives the type; the constructor marks the section as global.
    KVTGlobalSection(const KVTCore::KVTString& type, const KVTCore::KVTString& name,
                     const KVTCore::KVTString& title, KVTPackageReader* reader);
    ~KVTGlobalSection() override;

    using KVTSection::readDescriptor;
    KVTResource* readDescriptor(KVTSectionDescriptorReader* reader) override;
    // Adds eGlobal; in the descriptor form also writes the bookmark.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    using KVTGlobalSectionDescriptorReader::setFilter;

    const char* provideName(const char* v) override;
    double provideVersion(double v) override;
    KVTProperty* provideProperty(KVTProperty* v) override;
    KVTResource* provideResource(KVTResource* v) override;
    KVTResource* provideFontResource(KVTResource* v) override;
    KVTResource* provideGraphicResource(KVTResource* v) override;
    KVTResource* provideImageResource(KVTResource* v) override;
    // Takes ownership of v without copying, so the caller must not delete it afterwards.
    KVTBookmark* provideBookmark(KVTBookmark* v) override;

    // Owned by the section and null when no bookmark was provided.
    const KVTBookmark* bookmark() const noexcept { return _bookmark; }

protected:
    // The descriptor form with the root of the family's namespace.
    void _serializeGlobal(KVTXMLSerializer& serializer, std::uint32_t flags,
                          std::uint32_t namespaceFlag);

private:
    // Replaced, and the old one deleted, only when provideBookmark gets a different non-null
    // pointer.
    KVTBookmark* _bookmark = nullptr;
};

// What the sheets share. It adds no state to the base, only its type text and the lamina root.
class KVTLaminaGlobalSection : public KVTGlobalSection {
public:
    class Factory : public KVTGlobalSection::Factory {
    public:
        Factory() : KVTGlobalSection::Factory(KVTLaminaGlobalSectionType) {}
        using KVTSection::Factory::build;
        KVTSection* build(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                          KVTPackageReader* reader) override;
    };
    KVTLaminaGlobalSection(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                           KVTPackageReader* reader);
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
};

// What the models share; the counterpart of the lamina global, written under the corpus root.
class KVTCorpusGlobalSection : public KVTGlobalSection {
public:
    class Factory : public KVTGlobalSection::Factory {
    public:
        Factory() : KVTGlobalSection::Factory(KVTCorpusGlobalSectionType) {}
        using KVTSection::Factory::build;
        KVTSection* build(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                          KVTPackageReader* reader) override;
    };
    KVTCorpusGlobalSection(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                           KVTPackageReader* reader);
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
};

} // namespace KVTToolkit
