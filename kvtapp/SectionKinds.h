#pragma once

#include "kvtapp/Section.h"
#include "kvt/package/SectionKinds.h"

namespace KVTApplicationFramework {

// What all sheets or all models of a package share. Refuses to be
// associated with another global section.
class KVTAppGlobalSection : public KVTAppSection {
public:
    KVTAppGlobalSection(const KVTCore::KVTString& type, const KVTCore::KVTString& sectionType);

    // Requires a toolkit global section.
    void bind(KVTToolkit::KVTSection* section) override;
    void associateGlobalSection(KVTAppGlobalSection* global) override;
    // The type of the sections it serves.
    virtual const KVTCore::KVTString& sectionType() const noexcept { return _sectionType; }

private:
    KVTCore::KVTString _sectionType;
};

// The base of a kind: a section of the kind's type, or for the global kinds
// a global section that also names the type it serves.
template <class Kind, bool Global = Kind::Global>
class KVTAppKindBase : public KVTAppSection {
public:
    KVTAppKindBase() : KVTAppSection(KVTToolkit::KVTSharedConstant<Kind::Type>()) {}
};

template <class Kind>
class KVTAppKindBase<Kind, true> : public KVTAppGlobalSection {
public:
    KVTAppKindBase() : KVTAppGlobalSection(Kind::Type, Kind::ServedType) {}
};

// One section kind: data sets, models, sheets and their global sections.
// The kinds are the same code over the constants of their Kind record.
template <class Kind>
class KVTAppKindSection : public KVTAppKindBase<Kind>,
                          public Kind::ResourceFound::Handler,
                          public Kind::ResourceReady::Handler,
                          public Kind::ResourceAvailable::Handler,
                          public Kind::SectionReady::Handler,
                          public Kind::SectionDescriptorAvailable::Handler {
public:
    class Factory : public KVTAppSection::Factory {
    public:
        Factory() : KVTAppSection::Factory(Kind::Type) {}
        // A new section of the kind; when the toolkit section is of another
        // class only the new section is deleted.
        KVTAppSection* build(KVTToolkit::KVTSection* section) override;
    };

    // Sends the kind's own form of each generic message.
    class MessageRelay : public KVTAppSection::MessageRelay {
    public:
        MessageRelay() : KVTAppSection::MessageRelay(Kind::RelayType) {}
        void registerMessageHandlers(KVTAppSection* section) override;
        void relay(KVTAppMessageDispatcher& dispatcher, KVTAppSectionDescriptorAvailableMessage& message,
                   KVTAppMessage::Response** response) override;
        void relay(KVTAppMessageDispatcher& dispatcher, KVTAppSectionReadyMessage& message,
                   KVTAppMessage::Response** response) override;
        void relay(KVTAppMessageDispatcher& dispatcher, KVTAppResourceAvailableMessage& message,
                   KVTAppMessage::Response** response) override;
        void relay(KVTAppMessageDispatcher& dispatcher, KVTAppResourceReadyMessage& message,
                   KVTAppMessage::Response** response) override;
        void relay(KVTAppMessageDispatcher& dispatcher, KVTAppResourceFoundMessage& message,
                   KVTAppMessage::Response** response) override;
    };

    KVTAppKindSection() = default;
    // Takes the registrations back while the kind's handler parts still stand.
    ~KVTAppKindSection() override;

    // Requires the kind's toolkit section class.
    void bind(KVTToolkit::KVTSection* section) override;
    void associateGlobalSection(KVTAppGlobalSection* global) override;

    using KVTAppSection::handle;
    KVTAppMessage::Response* handle(typename Kind::ResourceFound& message) override;
    KVTAppMessage::Response* handle(typename Kind::ResourceReady& message) override;
    // Also recognises the descriptor by its first bytes when nothing named it.
    KVTAppMessage::Response* handle(typename Kind::ResourceAvailable& message) override;
    KVTAppMessage::Response* handle(typename Kind::SectionReady& message) override;
    KVTAppMessage::Response* handle(typename Kind::SectionDescriptorAvailable& message) override;

private:
    // Reads the descriptor recognised by its bytes.
    void _readRecognisedDescriptor(KVTAppResourceAvailableMessage& message,
                                   KVTToolkit::KVTSectionDescriptorReader* filter);
};

#define KVT_APP_KIND_MESSAGES(Prefix)                                                        \
    using ResourceFound = KVTApp##Prefix##ResourceFoundMessage;                              \
    using ResourceReady = KVTApp##Prefix##ResourceReadyMessage;                              \
    using ResourceAvailable = KVTApp##Prefix##ResourceAvailableMessage;                      \
    using SectionReady = KVTApp##Prefix##SectionReadyMessage;                                \
    using SectionDescriptorAvailable = KVTApp##Prefix##SectionDescriptorAvailableMessage;

struct KVTAppDataKind;
struct KVTAppCorpusKind;
struct KVTAppLaminaKind;
struct KVTAppCorpusGlobalKind;
struct KVTAppLaminaGlobalKind;

using KVTAppDataSection = KVTAppKindSection<KVTAppDataKind>;
using KVTAppCorpusSection = KVTAppKindSection<KVTAppCorpusKind>;
using KVTAppLaminaSection = KVTAppKindSection<KVTAppLaminaKind>;
using KVTAppCorpusGlobalSection = KVTAppKindSection<KVTAppCorpusGlobalKind>;
using KVTAppLaminaGlobalSection = KVTAppKindSection<KVTAppLaminaGlobalKind>;

// The constants of each kind. Roots: the descriptor's first bytes, any of
// the texts. AcceptsGlobal: the global section class associateGlobalSection
// takes (void: none). Strict: the relay requires every handler interface and
// a descriptor with repeated attributes is read again without them.
struct KVTAppDataKind {
    KVT_APP_KIND_MESSAGES(Data)
    using ToolkitSection = KVTToolkit::KVTDataSection;
    using AcceptsGlobal = void;
    static constexpr bool Global = false;
    static constexpr bool Strict = false;
    static constexpr const wchar_t* Type = KVTToolkit::KVTDataSectionType;
    static constexpr const wchar_t* ServedType = nullptr;
    static constexpr const wchar_t* RelayType = Type;
    static constexpr const char* Roots[] = {"<Data:Section"};
    static constexpr const wchar_t* NotOfKind = L"Section provided is not an Data section";
    static constexpr const wchar_t* NotItsGlobal = L"Section provided is not a global Data section";
    static constexpr const wchar_t* Prefix = L"Data";
};

struct KVTAppCorpusKind {
    KVT_APP_KIND_MESSAGES(Corpus)
    using ToolkitSection = KVTToolkit::KVTCorpusSection;
    using AcceptsGlobal = KVTAppCorpusGlobalSection;
    static constexpr bool Global = false;
    static constexpr bool Strict = false;
    static constexpr const wchar_t* Type = KVTToolkit::KVTCorpusSectionType;
    static constexpr const wchar_t* ServedType = nullptr;
    static constexpr const wchar_t* RelayType = Type;
    static constexpr const char* Roots[] = {"<corpus:Space xmlns:corpus=\"KVT-corpus:"};
    static constexpr const wchar_t* NotOfKind = L"Section provided is not an Corpus section";
    static constexpr const wchar_t* NotItsGlobal = L"Section provided is not a global Corpus section";
    static constexpr const wchar_t* Prefix = L"Corpus";
};

struct KVTAppLaminaKind {
    KVT_APP_KIND_MESSAGES(Lamina)
    using ToolkitSection = KVTToolkit::KVTLaminaSection;
    using AcceptsGlobal = KVTAppLaminaGlobalSection;
    static constexpr bool Global = false;
    static constexpr bool Strict = true;
    static constexpr const wchar_t* Type = KVTToolkit::KVTLaminaSectionType;
    static constexpr const wchar_t* ServedType = nullptr;
    static constexpr const wchar_t* RelayType = Type;
    static constexpr const char* Roots[] = {"<lamina:Page xmlns:lamina=\"KVT-lamina:"};
    static constexpr const wchar_t* NotOfKind = L"Section provided is not an Lamina section";
    static constexpr const wchar_t* NotItsGlobal = L"Section provided is not a global Lamina section";
    static constexpr const wchar_t* Prefix = L"Lamina";
};

struct KVTAppCorpusGlobalKind {
    KVT_APP_KIND_MESSAGES(CorpusGlobal)
    using ToolkitSection = KVTToolkit::KVTCorpusGlobalSection;
    using AcceptsGlobal = void;
    static constexpr bool Global = true;
    static constexpr bool Strict = false;
    static constexpr const wchar_t* Type = KVTToolkit::KVTCorpusGlobalSectionType;
    static constexpr const wchar_t* ServedType = KVTToolkit::KVTCorpusSectionType;
    static constexpr const wchar_t* RelayType = ServedType;
    static constexpr const char* Roots[] = {"<corpus:Global xmlns:corpus=\"KVT-corpus:",
                                            "<eCommon:Global xmlns:eCommon=\"KVT-eCommon:"};
    static constexpr const wchar_t* NotOfKind = L"Section provided is not a global Corpus section";
    static constexpr const wchar_t* NotItsGlobal = nullptr;
    static constexpr const wchar_t* Prefix = L"CorpusGlobal";
};

struct KVTAppLaminaGlobalKind {
    KVT_APP_KIND_MESSAGES(LaminaGlobal)
    using ToolkitSection = KVTToolkit::KVTLaminaGlobalSection;
    using AcceptsGlobal = void;
    static constexpr bool Global = true;
    static constexpr bool Strict = false;
    static constexpr const wchar_t* Type = KVTToolkit::KVTLaminaGlobalSectionType;
    static constexpr const wchar_t* ServedType = KVTToolkit::KVTLaminaSectionType;
    static constexpr const wchar_t* RelayType = ServedType;
    static constexpr const char* Roots[] = {"<lamina:Global xmlns:lamina=\"KVT-lamina:",
                                            "<eCommon:Global xmlns:eCommon=\"KVT-eCommon:"};
    static constexpr const wchar_t* NotOfKind = L"Section provided is not a global Lamina section";
    static constexpr const wchar_t* NotItsGlobal = nullptr;
    static constexpr const wchar_t* Prefix = L"LaminaGlobal";
};

#undef KVT_APP_KIND_MESSAGES

extern template class KVTAppKindSection<KVTAppDataKind>;
extern template class KVTAppKindSection<KVTAppCorpusKind>;
extern template class KVTAppKindSection<KVTAppLaminaKind>;
extern template class KVTAppKindSection<KVTAppCorpusGlobalKind>;
extern template class KVTAppKindSection<KVTAppLaminaGlobalKind>;

} // namespace KVTApplicationFramework
