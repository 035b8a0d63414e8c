/*
 * Checks the framework's message and response classes on their own, with no dispatcher, loader or
 * package behind them. The typed tests build a generic message or response, make the narrow one
 * for a section kind from it, and compare payload, status and type key. The plain tests cover the
 * generic classes: argument order, owned against borrowed text, and default answers. Payload
 * pointers are only compared for identity.
 */
#include "kvtapp/FrameworkMessages.h"

#include <gtest/gtest.h>

using namespace KVTApplicationFramework;

namespace {

// Stand-ins for objects that messages only point at.
alignas(16) char sectionPlace, resourcePlace, appSectionPlace, readerPlace, tokenPlace;
// The chars are separate objects, so each cast gives a distinct non-null address to compare.
// Nothing may be read or called through these pointers, because no object of the named class lives
// there.
KVTToolkit::KVTSection* const SectionStandIn = reinterpret_cast<KVTToolkit::KVTSection*>(&sectionPlace);
KVTToolkit::KVTResource* const ResourceStandIn = reinterpret_cast<KVTToolkit::KVTResource*>(&resourcePlace);
KVTAppSection* const AppSectionStandIn = reinterpret_cast<KVTAppSection*>(&appSectionPlace);
KVTToolkit::KVTSectionDescriptorReader* const ReaderStandIn =
    reinterpret_cast<KVTToolkit::KVTSectionDescriptorReader*>(&readerPlace);

// Serves only as an address to find again in extractor(); the tests never call it.
KVTCore::KVTInputStream* Extract(void*, const KVTCore::KVTString&)
{
    return nullptr;
}

// A typed test receives a single TypeParam, so the five message classes of a kind travel as
// members of one type. The parameter order must match the order in which KIND passes its
// arguments.
template <class SectionReady, class Descriptor, class Found, class Ready, class Available>
struct Kind {
    using SectionReadyMessage = SectionReady;
    using DescriptorMessage = Descriptor;
    using FoundMessage = Found;
    using ReadyMessage = Ready;
    using AvailableMessage = Available;
};

// Token pasting builds the class names: KIND(Data) gives KVTAppDataSectionReadyMessage,
// KVTAppDataSectionDescriptorAvailableMessage and so on. A kind whose classes break this naming
// pattern cannot be listed through the macro.
#define KIND(K)                                                                              \
    Kind<KVTApp##K##SectionReadyMessage, KVTApp##K##SectionDescriptorAvailableMessage,       \
         KVTApp##K##ResourceFoundMessage, KVTApp##K##ResourceReadyMessage,                   \
         KVTApp##K##ResourceAvailableMessage>

template <class K>
class PerKindTest : public ::testing::Test {};

using Kinds = ::testing::Types<KIND(Data), KIND(Corpus), KIND(CorpusGlobal), KIND(Lamina), KIND(LaminaGlobal)>;
// Each TYPED_TEST below is instantiated once per entry of Kinds, so a kind added to that list gets
// both tests with no further code.
TYPED_TEST_SUITE(PerKindTest, Kinds);

} // namespace

TYPED_TEST(PerKindTest, MessagesCopyThePayloadAndReportTheirOwnKey)
{
    KVTAppSectionReadyMessage sectionReady(AppSectionStandIn);
    typename TypeParam::SectionReadyMessage narrowReady(sectionReady);
    EXPECT_EQ(narrowReady.section(), AppSectionStandIn);
    // Through the base reference the virtual type() must still give the narrow class's key.
    // Handlers are matched by exact class, so a key carried over from the generic message would
    // lead to the wrong handlers.
    const KVTAppMessage& asMessage = narrowReady;
    EXPECT_EQ(asMessage.type(), TypeParam::SectionReadyMessage::classType());
    EXPECT_NE(asMessage.type(), sectionReady.type());

    KVTAppSectionDescriptorAvailableMessage descriptor(SectionStandIn, ResourceStandIn);
    typename TypeParam::DescriptorMessage narrowDescriptor(descriptor);
    EXPECT_EQ(narrowDescriptor.section(), SectionStandIn);
    EXPECT_EQ(narrowDescriptor.descriptor(), ResourceStandIn);
    // Recognised by its bytes: no descriptor resource.
    typename TypeParam::DescriptorMessage byBytes(SectionStandIn, nullptr);
    EXPECT_EQ(byBytes.section(), SectionStandIn);
    EXPECT_EQ(byBytes.descriptor(), nullptr);

    KVTAppResourceFoundMessage found(SectionStandIn, L"pages/1.q2d");
    typename TypeParam::FoundMessage narrowFound(found);
    EXPECT_EQ(narrowFound.section(), SectionStandIn);
    EXPECT_TRUE(narrowFound.href() == L"pages/1.q2d");

    KVTAppResourceReadyMessage ready(SectionStandIn, ResourceStandIn);
    typename TypeParam::ReadyMessage narrowReadyResource(ready);
    EXPECT_EQ(narrowReadyResource.section(), SectionStandIn);
    EXPECT_EQ(narrowReadyResource.resource(), ResourceStandIn);

    KVTAppResourceAvailableMessage available(SectionStandIn, L"descriptor.xml", Extract, &tokenPlace);
    typename TypeParam::AvailableMessage narrowAvailable(available);
    EXPECT_EQ(narrowAvailable.section(), SectionStandIn);
    EXPECT_TRUE(narrowAvailable.href() == L"descriptor.xml");
    EXPECT_EQ(narrowAvailable.extractor(), &Extract);
    EXPECT_EQ(narrowAvailable.token(), &tokenPlace);
}

TYPED_TEST(PerKindTest, ResponsesCarryTheGenericStatusAndFlag)
{
    // Crossing three statuses with two flags gives six pairs. A conversion that fell back to the
    // default status 2 fails at 0 and 1, and one that ignored the flag fails for one of its
    // values.
    for (std::int32_t status : {0, 1, 2}) {
        for (bool flag : {false, true}) {
            KVTAppResourceAvailableMessage::Response generic(flag);
            generic.setStatus(status);
            typename TypeParam::AvailableMessage::Response narrow(generic);
            EXPECT_EQ(narrow.status(), status);
            EXPECT_EQ(narrow.getFlag(), flag);
        }
        KVTAppResourceFoundMessage::Response found;
        found.setStatus(status);
        EXPECT_EQ(typename TypeParam::FoundMessage::Response(found).status(), status);
    }
    EXPECT_EQ(typename TypeParam::SectionReadyMessage::Response().status(), 2);

    typename TypeParam::DescriptorMessage::Response descriptor(ReaderStandIn);
    // The narrow response must bind to the generic one, so that code knowing only the generic
    // class can fetch the filter, while type() still names the narrow class.
    const KVTAppSectionDescriptorAvailableMessage::Response& asGeneric = descriptor;
    EXPECT_EQ(asGeneric.filter(), ReaderStandIn);
    EXPECT_EQ(asGeneric.type(), TypeParam::DescriptorMessage::classType());
    EXPECT_EQ(typename TypeParam::DescriptorMessage::Response().filter(), nullptr);
}

TEST(FrameworkMessages, GenericPayloadsAndResponses)
{
    // Three different numbers, so two swapped arguments would show.
    KVTAppVersionUpdateMessage update(1, 6, 21);
    EXPECT_EQ(update.kind(), 1u);
    EXPECT_EQ(update.major(), 6u);
    EXPECT_EQ(update.minor(), 21u);

    KVTAppSectionFoundMessage found(L"Sheet A", L"com.orvane.kvt.lamina");
    EXPECT_TRUE(found.sectionName() == L"Sheet A");
    EXPECT_TRUE(found.sectionType() == L"com.orvane.kvt.lamina");
    // Told of texts that outlive it, it reads them; a copy holds its own.
    KVTCore::KVTString name(L"Sheet B"), type(L"com.orvane.kvt.laminaGlobal");
    // The tag selects borrowing: the getters return the caller's own strings, as the equal
    // addresses prove. Both strings must therefore stay alive for as long as the message is read.
    KVTAppSectionFoundMessage told(name, type, KVTAppTextOutlivesMessage{});
    EXPECT_EQ(&told.sectionName(), &name);
    EXPECT_EQ(&told.sectionType(), &type);
    // The copy is made before the strings change. After the assignments below, told would read
    // "renamed", while kept must still hold "Sheet B".
    KVTAppSectionFoundMessage kept(told);
    name = L"renamed";
    type = L"";
    EXPECT_TRUE(kept.sectionName() == L"Sheet B");
    EXPECT_TRUE(kept.sectionType() == L"com.orvane.kvt.laminaGlobal");

    KVTAppResourceLoadingMessage loading(SectionStandIn, L"r.bin", 16384);
    EXPECT_EQ(loading.bytesRead(), 16384u);

    // Responses start with the default status; setStatus answers the old one.
    KVTAppResourceAvailableMessage::Response available(true);
    EXPECT_EQ(available.status(), 2);
    // The return value is the status before the call: 2 comes back here, and the next line reads
    // the new 1.
    EXPECT_EQ(available.setStatus(1), 2);
    EXPECT_EQ(available.status(), 1);
    available.setFlag(false);
    EXPECT_FALSE(available.getFlag());

    EXPECT_FALSE(KVTAppVersionClassicMessage::Response().keepsStream());
    EXPECT_TRUE(KVTAppVersionClassicMessage::Response(true).keepsStream());
    EXPECT_EQ(KVTAppManifestAvailableMessage::Response().filter(), nullptr);
}

TEST(FrameworkMessages, PasswordAnswerKeepsItsText)
{
    KVTAppPackageEncryptedMessage::Response empty(KVTCore::KVTString{});
    EXPECT_EQ(empty.password().unitCount(), 0u);
    // The text has a character outside ASCII, so a detour through 7-bit text would break the
    // comparison.
    KVTAppPackageEncryptedMessage::Response given(L"s\u00E9same");
    EXPECT_TRUE(given.password() == L"s\u00E9same");
    EXPECT_EQ(given.status(), 2);
}
