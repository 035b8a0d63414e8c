// Builds the built-in section kinds, fills them from their descriptors and writes them back as
// XML. A kind's factory makes an empty section, whose constructor names the section itself as
// element builder; reading the descriptor with no other reader then brings the parsed values to
// the section's own provide hooks, which store them in its fields. Writing runs the other way:
// serializeXML sends the descriptor form through KVTWriteDescriptorRoot, which frames the kind's
// attributes and children, and leaves other forms to the base class. Kinds differ mostly in a
// constant root record and in which hooks they have. The version and namespace texts are kept per
// thread between sections.
#define KVT_SOURCE_UNIT L"kvt/package/SectionKinds"

#include "kvt/package/SectionKinds.h"

#include "kvt/package/Bookmark.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Interface.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Units.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/Exception.h"
#include "kvtcore/ThreadKept.h"

#include <cstdint>
#include <cstring>
#include <new>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// Allocates without throwing and turns a null result into KVTMemoryException, so a factory's build
// never returns null. An exception from T's constructor passes through unchanged, and the language
// frees the storage in that case.
template <class T>
KVTSection* Make(const KVTString& name, const KVTString& title, KVTPackageReader* reader)
{
    KVTSection* section = new (std::nothrow) T(name, title, reader);
    if (!section)
        KVT_THROW(KVTMemoryException, L"Failed to allocate new section",
                  "KVTToolkit::KVTSection::Factory::build");
    return section;
}

// The viewers' address is the same for the kinds here; only the interface name and id differ. A
// failed allocation throws instead of giving null.
KVTInterface* MakeInterface(const wchar_t* name, const wchar_t* id)
{
    KVTInterface* made = new (std::nothrow) KVTInterface(name, KVTViewersAddress, id);
    if (!made)
        KVT_THROW(KVTMemoryException, L"Failed to allocate interface",
                  "KVTToolkit::KVTSection::buildInterface");
    return made;
}

// Copies through T's copy constructor, so the result is independent of the caller's object as far
// as that constructor makes it. The caller owns the copy.
template <class T>
T* CopyOf(const T& value)
{
    T* copy = new (std::nothrow) T(value);
    if (!copy)
        KVT_THROW(KVTMemoryException, L"Failed to allocate section record",
                  "KVTToolkit::KVTSection::provide");
    return copy;
}

// A copy of v replaces field; v is deleted and null returned.
template <class T>
T* KeepCopy(T*& field, T* v)
{
    // A null v leaves the field as it was, so an absent element does not erase an earlier value.
    if (v) {
        // The copy is made before the old value is deleted: if CopyOf throws, field still points
        // to a live object.
        T* copy = CopyOf(*v);
        delete field;
        field = copy;
        delete v;
    }
    // Null tells the caller that nothing is left for it to use or delete, as v is already gone.
    return nullptr;
}

// The booleans are objectId, plotOrder and global, in that order. A model's root carries no
// objectId, and the two global roots carry no plotOrder but pass eGlobal to their children. Both
// globals share the element name "Global" and are told apart by namespace flag and interface name.
constexpr KVTDescriptorRoot LaminaRoot = {eLamina, L"Page", L"lamina", true, true, false};
constexpr KVTDescriptorRoot CorpusRoot = {eCorpus, L"Space", L"corpus", false, true, false};
constexpr KVTDescriptorRoot DataRoot = {eData, L"Section", L"Data", true, true, false};
constexpr KVTDescriptorRoot LaminaGlobalRoot = {eLamina, L"Global", L"lamina", true, false, true};
constexpr KVTDescriptorRoot CorpusGlobalRoot = {eCorpus, L"Global", L"corpus", true, false, true};

// The version sheets are written with: 1.2 as a float, widened.
constexpr double LaminaWriteVersion = static_cast<double>(1.2f);

// The version's text and the root's namespace declaration ("KVT-lamina:1.2"),
// made again only when the kind or the version changes: a package's
// sections are mostly of one kind and version. The version is told by its
// bits, as -0 and 0 are written differently.
struct RootTexts {
    // Compared by address, not by text, so it must point to a string that lives on, such as the
    // literals in the root constants. Equal text at another address only costs a rebuild. Null
    // marks the texts as unset.
    const wchar_t* interfaceName = nullptr;
    std::uint64_t versionBits = 0;
    KVTString versionText;
    KVTString declaration;
};

// The texts of this root and version: this thread's kept ones, or `spare`
// filled once they are gone.
const RootTexts& rootTextsOf(const KVTDescriptorRoot& root, double version, RootTexts& spare)
{
    // The representation is copied out with memcpy, as reading a double through an integer pointer
    // would break the aliasing rules. Comparing bits also lets a NaN version match itself, which
    // comparing doubles would not.
    std::uint64_t bits;
    std::memcpy(&bits, &version, sizeof bits);
    // A null here means this thread has no kept texts, and then the caller's spare is filled. The
    // returned reference may therefore refer to spare and must not outlive it.
    RootTexts* kept = KVTCore::KVTThreadKept<RootTexts>::get();
    RootTexts& last = kept != nullptr ? *kept : spare;
    // A fresh record has a null name and so never matches a root. The empty-text test forces a
    // rebuild even when the name and the bits agree.
    if (last.interfaceName != root.interfaceName || last.versionBits != bits || last.versionText.unitCount() == 0) {
        last.interfaceName = nullptr; // unset until both texts stand
        last.versionText = KVTXMLSerializer::FormatVersion(version);
        last.declaration.assign(L"KVT-");
        last.declaration.append(root.interfaceName);
        last.declaration.append(L":");
        last.declaration.append(last.versionText);
        // The keys are stored after the texts, the name last. If formatting or appending throws,
        // the name is still null and the next call builds both texts again instead of using
        // half-made ones.
        last.versionBits = bits;
        last.interfaceName = root.interfaceName;
    }
    return last;
}

} // namespace

// The hooks that only store what the descriptor gives.
#define KVT_KEEP_RESOURCE(Class, Hook, Type)                                                 \
    Type* Class::Hook(Type* v) { return static_cast<Type*>(_keepDescriptorResource(v)); }
// The labels flag goes straight to _keepDescriptorProperty; the sheet, model and data set pass
// true, the global section false.
#define KVT_KEEP_PROPERTY(Class, labels)                                                     \
    KVTProperty* Class::provideProperty(KVTProperty* v)                                      \
    {                                                                                        \
        return _keepDescriptorProperty(v, labels);                                           \
    }
// The field gets a string built from v, while v itself goes back unchanged to the caller.
#define KVT_TAKE_TEXT(Class, Hook, field)                                                    \
    const char* Class::Hook(const char* v)                                                   \
    {                                                                                        \
        field = KVTString(v);                                                                \
        return v;                                                                            \
    }
// Stores the number and returns it as stored, with no range check.
#define KVT_TAKE_NUMBER(Class, Hook, field)                                                  \
    double Class::Hook(double v) { return field = v; }

// Attributes must all be added before the first child is written, which is why a kind hands over
// two callbacks instead of writing around this call. The attributes callback may be empty. The
// children callback is called without a test, so it must hold a function, or
// std::bad_function_call is thrown after the root was started.
void KVTWriteDescriptorRoot(KVTSection& section, KVTXMLSerializer& serializer,
                            std::uint32_t flags, const KVTDescriptorRoot& root,
                            const std::function<void(std::uint32_t)>& attributes,
                            const std::function<void(std::uint32_t)>& children)
{
    // Exactly one kind's namespace flag goes on, whatever the caller set. With LaminaRoot, flags
    // of eDescriptor and eCorpus become eDescriptor and eLamina, so the root and its children
    // agree on the namespace.
    const std::uint32_t passed = (flags & ~(eLamina | eCorpus | eData)) | root.namespaceFlag;
    // Made once on the first call and never deleted, so it remains usable by code that runs during
    // program exit. The language makes this first initialisation thread-safe.
    static const KVTString& declarationPrefix = *new KVTString(L"xmlns:");
    const KVTString none;
    // Must stay in scope as long as texts is used, since texts may refer to it.
    RootTexts spare;
    const RootTexts& texts = rootTextsOf(root, section.version(), spare);
    serializer.startElement(root.element, section.namespaceXML(passed));
    // For a sheet of version 1.2 this declares the name lamina under the "xmlns:" prefix with the
    // value "KVT-lamina:1.2". The version attribute below uses the same formatted text, so the two
    // cannot disagree.
    serializer.addAttribute(root.interfaceName, texts.declaration, declarationPrefix);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"version"), texts.versionText, none);
    if (root.objectId)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"objectId"), section.objectId(), none);
    // The title, for every kind: reading the descriptor back takes "name"
    // as the title, so a global section's own name here would replace it.
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), section.title(), none);
    if (root.plotOrder)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"plotOrder"), section.plotOrder(), none);
    // The kind's own attributes come after the common ones and receive the flags without eGlobal.
    if (attributes)
        attributes(passed);
    // Only the children of a global root see eGlobal; the root's own prefix was chosen without it.
    children(root.global ? passed | eGlobal : passed);
    serializer.endElement();
}

// Sheets.

KVTSection* KVTLaminaSection::Factory::build(const KVTString& name, const KVTString& title,
                                             KVTPackageReader* reader)
{
    return Make<KVTLaminaSection>(name, title, reader);
}

KVTLaminaSection::KVTLaminaSection(const KVTString& name, const KVTString& title,
                                   KVTPackageReader* reader)
    : KVTSection(KVTSharedConstant<KVTLaminaSectionType>(), name, title, reader),
      KVTLaminaSectionDescriptorReader(reader, 0xFFFF)
{
    // The class has two bases, a section and a descriptor reader; the cast picks the section part
    // of this same object as the builder.
    setElementBuilder(static_cast<KVTSection*>(this));
}

// For a sheet made to be written, not read: there is no package reader, and the version is fixed
// at LaminaWriteVersion instead of coming from a descriptor.
KVTLaminaSection::KVTLaminaSection(const KVTString& title, const KVTString& objectId,
                                   double plotOrder, const KVTSource& source,
                                   std::uint32_t colour, const KVTPaper* paper)
    : KVTSection(KVTSharedConstant<KVTLaminaSectionType>(), title, objectId, LaminaWriteVersion, plotOrder, source),
      KVTLaminaSectionDescriptorReader(nullptr, 0xFFFF), _colour(colour)
{
    setElementBuilder(static_cast<KVTSection*>(this));
    // The caller keeps its own paper. Without one _paper stays null and the descriptor has no
    // paper element.
    if (paper)
        _paper = CopyOf(*paper);
}

KVTLaminaSection::~KVTLaminaSection() { delete _paper; }

KVTInterface* KVTLaminaSection::buildInterface()
{
    return MakeInterface(L"lamina", KVTLaminaInterfaceId);
}

// With a null reader the section reads into itself, so its provide hooks receive the values. A
// caller's reader takes the section's place and gets them instead.
KVTResource* KVTLaminaSection::readDescriptor(KVTSectionDescriptorReader* reader)
{
    return KVTSection::readDescriptor(reader ? reader : this);
}

void KVTLaminaSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // Without eDescriptor the request is for another form of the section, which the base class
    // writes; colour and paper appear only in the descriptor.
    if (!(flags & eDescriptor))
        return KVTSection::serializeXML(serializer, flags);
    // The prefix comes from the section's name, not from the title that the root's "name"
    // attribute carries. It is set before the body is written.
    setPathPrefix(_name);
    KVTWriteDescriptorRoot(
        *this, serializer, flags, LaminaRoot,
        [&](std::uint32_t) {
            // White is the default of _colour, so leaving the attribute out reads back as the same
            // value.
            if (_colour == 0xFFFFFF)
                return;
            // Splits the value into red, green and blue: 0xFF8000 gives 255, 128, 0. Bits above
            // the low 24 are dropped here but count in the test above, so 0x01FFFFFF is written as
            // 255, 255, 255 and not left out.
            const std::int32_t rgb[3] = {std::int32_t((_colour >> 16) & 0xFF),
                                         std::int32_t((_colour >> 8) & 0xFF),
                                         std::int32_t(_colour & 0xFF)};
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"color"), rgb, 3, KVTString());
        },
        [&](std::uint32_t inner) {
            // Paper does not depend on publishDescriptor; that switch governs the body alone. A
            // sheet with the switch off still gets its root, its attributes and its paper.
            if (_paper)
                _paper->serializeXML(serializer, inner);
            if (_behavior.publishDescriptor)
                _serializeBody(serializer, inner);
        });
}

// The descriptor's "name" becomes the title; the _name given at construction is not touched.
KVT_TAKE_TEXT(KVTLaminaSection, provideName, _title)

KVT_TAKE_TEXT(KVTLaminaSection, provideObjectID, _objectId)

KVT_TAKE_NUMBER(KVTLaminaSection, provideVersion, _version)
KVT_TAKE_NUMBER(KVTLaminaSection, provideSectionPlotOrder, _plotOrder)
std::uint32_t KVTLaminaSection::provideColor(std::uint32_t v) { return _colour = v; }

// The sheet keeps its own copy and v is deleted, so the caller must go on with the returned null
// and not with v.
KVTPaper* KVTLaminaSection::providePaper(KVTPaper* v) { return KeepCopy(_paper, v); }

KVT_KEEP_PROPERTY(KVTLaminaSection, true)

KVT_KEEP_RESOURCE(KVTLaminaSection, provideResource, KVTResource)

KVT_KEEP_RESOURCE(KVTLaminaSection, provideFontResource, KVTFontResource)

KVT_KEEP_RESOURCE(KVTLaminaSection, provideGraphicResource, KVTGraphicResource)

KVT_KEEP_RESOURCE(KVTLaminaSection, provideImageResource, KVTImageResource)
KVT_KEEP_RESOURCE(KVTLaminaSection, provideContentPresentationResource,
                  KVTContentPresentationResource)

// Models.

KVTSection* KVTCorpusSection::Factory::build(const KVTString& name, const KVTString& title,
                                             KVTPackageReader* reader)
{
    return Make<KVTCorpusSection>(name, title, reader);
}

KVTCorpusSection::KVTCorpusSection(const KVTString& name, const KVTString& title,
                                   KVTPackageReader* reader)
    : KVTSection(KVTSharedConstant<KVTCorpusSectionType>(), name, title, reader),
      KVTCorpusSectionDescriptorReader(reader, 0xFFFF)
{
    setElementBuilder(static_cast<KVTSection*>(this));
}

// The units are the section's own copy, made by provideUnits, or null, which delete accepts.
KVTCorpusSection::~KVTCorpusSection() { delete _units; }

KVTInterface* KVTCorpusSection::buildInterface()
{
    return MakeInterface(L"corpus", KVTCorpusInterfaceId);
}

// As with the sheet, null means the model itself is the reader.
KVTResource* KVTCorpusSection::readDescriptor(KVTSectionDescriptorReader* reader)
{
    return KVTSection::readDescriptor(reader ? reader : this);
}

// Passes no attributes callback, as a model adds nothing to the common root attributes. Units come
// before the body and are written even when publishDescriptor is off.
void KVTCorpusSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eDescriptor))
        return KVTSection::serializeXML(serializer, flags);
    setPathPrefix(_name);
    KVTWriteDescriptorRoot(*this, serializer, flags, CorpusRoot, nullptr,
                           [&](std::uint32_t inner) {
                               if (_units)
                                   _units->serializeXML(serializer, inner);
                               if (_behavior.publishDescriptor)
                                   _serializeBody(serializer, inner);
                           });
}

KVT_TAKE_TEXT(KVTCorpusSection, provideName, _title)

KVT_TAKE_NUMBER(KVTCorpusSection, provideVersion, _version)
KVT_TAKE_NUMBER(KVTCorpusSection, provideSectionPlotOrder, _plotOrder)

KVTUnits* KVTCorpusSection::provideUnits(KVTUnits* v) { return KeepCopy(_units, v); }

KVT_KEEP_PROPERTY(KVTCorpusSection, true)

KVT_KEEP_RESOURCE(KVTCorpusSection, provideResource, KVTResource)
KVT_KEEP_RESOURCE(KVTCorpusSection, provideFontResource, KVTResource)
KVT_KEEP_RESOURCE(KVTCorpusSection, provideGraphicResource, KVTResource)
KVT_KEEP_RESOURCE(KVTCorpusSection, provideImageResource, KVTResource)
KVT_KEEP_RESOURCE(KVTCorpusSection, provideContentPresentationResource, KVTResource)

// Data sets.

KVTSection* KVTDataSection::Factory::build(const KVTString& name, const KVTString& title,
                                           KVTPackageReader* reader)
{
    return Make<KVTDataSection>(name, title, reader);
}

KVTDataSection::KVTDataSection(const KVTString& name, const KVTString& title,
                               KVTPackageReader* reader)
    : KVTSection(KVTSharedConstant<KVTDataSectionType>(), name, title, reader),
      KVTDataSectionDescriptorReader(reader, 0xFFF)
{
    setElementBuilder(static_cast<KVTSection*>(this));
}

KVTInterface* KVTDataSection::buildInterface() { return MakeInterface(L"Data", KVTDataInterfaceId); }

KVTResource* KVTDataSection::readDescriptor(KVTSectionDescriptorReader* reader)
{
    return KVTSection::readDescriptor(reader ? reader : this);
}

// A data set has no attributes or children beyond the common ones, so with publishDescriptor off
// its root is written without content.
void KVTDataSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eDescriptor))
        return KVTSection::serializeXML(serializer, flags);
    setPathPrefix(_name);
    KVTWriteDescriptorRoot(*this, serializer, flags, DataRoot, nullptr, [&](std::uint32_t inner) {
        if (_behavior.publishDescriptor)
            _serializeBody(serializer, inner);
    });
}

KVT_TAKE_TEXT(KVTDataSection, provideName, _title)

KVT_TAKE_TEXT(KVTDataSection, provideObjectID, _objectId)

KVT_TAKE_NUMBER(KVTDataSection, provideVersion, _version)
KVT_TAKE_NUMBER(KVTDataSection, provideSectionPlotOrder, _plotOrder)

KVT_KEEP_PROPERTY(KVTDataSection, true)

KVT_KEEP_RESOURCE(KVTDataSection, provideResource, KVTResource)
KVT_KEEP_RESOURCE(KVTDataSection, provideFontResource, KVTResource)
KVT_KEEP_RESOURCE(KVTDataSection, provideImageResource, KVTResource)
KVT_KEEP_RESOURCE(KVTDataSection, provideContentPresentationResource, KVTResource)

// Global sections.

KVTGlobalSection::KVTGlobalSection(const KVTString& type, const KVTString& name,
                                   const KVTString& title, KVTPackageReader* reader)
    : KVTSection(type, name, title, reader), KVTGlobalSectionDescriptorReader(reader, 0xFFF)
{
    // Set in the body because the flag belongs to the base class and cannot be named in this
    // class's initialiser list.
    _global = true;
    setElementBuilder(static_cast<KVTSection*>(this));
}

// Deletes the very object last handed to provideBookmark, not a copy of it.
KVTGlobalSection::~KVTGlobalSection() { delete _bookmark; }

KVTResource* KVTGlobalSection::readDescriptor(KVTSectionDescriptorReader* reader)
{
    return KVTSection::readDescriptor(reader ? reader : this);
}

void KVTGlobalSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // Set before the base call, so that the section's own output and the bookmark are both written
    // as global.
    flags |= eGlobal;
    KVTSection::serializeXML(serializer, flags);
    // The bookmark follows the complete output of the base class, and only in the descriptor form.
    if ((flags & eDescriptor) && _bookmark)
        _bookmark->serializeXML(serializer, flags);
}

void KVTGlobalSection::_serializeGlobal(KVTXMLSerializer& serializer, std::uint32_t flags,
                                        std::uint32_t namespaceFlag)
{
    // The class name in this call matters: it turns off virtual dispatch. A plain serializeXML
    // call would reach the derived override, which calls this method again with the same flags,
    // without end.
    if (!(flags & eDescriptor))
        return KVTGlobalSection::serializeXML(serializer, flags);
    setPathPrefix(_name);
    // Every flag other than eLamina selects the corpus root, so callers should pass only eLamina
    // or eCorpus.
    KVTWriteDescriptorRoot(*this, serializer, flags,
                           namespaceFlag == eLamina ? LaminaGlobalRoot : CorpusGlobalRoot, nullptr,
                           [&](std::uint32_t inner) {
                               if (_behavior.publishDescriptor)
                                   _serializeBody(serializer, inner);
                               // Written after the body and still inside the root element. The
                               // inner flags already hold eGlobal, added by
                               // KVTWriteDescriptorRoot.
                               if (_bookmark)
                                   _bookmark->serializeXML(serializer, inner);
                           });
}

KVT_TAKE_TEXT(KVTGlobalSection, provideName, _title)

KVT_TAKE_NUMBER(KVTGlobalSection, provideVersion, _version)

KVT_KEEP_PROPERTY(KVTGlobalSection, false)

KVT_KEEP_RESOURCE(KVTGlobalSection, provideResource, KVTResource)
KVT_KEEP_RESOURCE(KVTGlobalSection, provideFontResource, KVTResource)
KVT_KEEP_RESOURCE(KVTGlobalSection, provideGraphicResource, KVTResource)
KVT_KEEP_RESOURCE(KVTGlobalSection, provideImageResource, KVTResource)

KVTBookmark* KVTGlobalSection::provideBookmark(KVTBookmark* v)
{
    // Takes v itself instead of copying it. Null leaves the present bookmark in place, and the
    // pointer already held is skipped, as deleting it first would leave _bookmark pointing to a
    // dead object.
    if (v && v != _bookmark) {
        delete _bookmark;
        _bookmark = v;
    }
    // Unlike the paper and units hooks, this returns v, which is still alive but now belongs to
    // the section.
    return v;
}

KVTSection* KVTLaminaGlobalSection::Factory::build(const KVTString& name, const KVTString& title,
                                                   KVTPackageReader* reader)
{
    return Make<KVTLaminaGlobalSection>(name, title, reader);
}

KVTLaminaGlobalSection::KVTLaminaGlobalSection(const KVTString& name, const KVTString& title,
                                               KVTPackageReader* reader)
    : KVTGlobalSection(KVTLaminaGlobalSectionType, name, title, reader)
{
}

// Handles both forms: the helper writes the lamina root for the descriptor and falls back to
// KVTGlobalSection for the rest.
void KVTLaminaGlobalSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    _serializeGlobal(serializer, flags, eLamina);
}

KVTSection* KVTCorpusGlobalSection::Factory::build(const KVTString& name, const KVTString& title,
                                                   KVTPackageReader* reader)
{
    return Make<KVTCorpusGlobalSection>(name, title, reader);
}

KVTCorpusGlobalSection::KVTCorpusGlobalSection(const KVTString& name, const KVTString& title,
                                               KVTPackageReader* reader)
    : KVTGlobalSection(KVTCorpusGlobalSectionType, name, title, reader)
{
}

// Same path as the lamina global, with the corpus namespace on the root and its children.
void KVTCorpusGlobalSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    _serializeGlobal(serializer, flags, eCorpus);
}

#undef KVT_KEEP_RESOURCE
#undef KVT_KEEP_PROPERTY
#undef KVT_TAKE_TEXT
#undef KVT_TAKE_NUMBER

} // namespace KVTToolkit
