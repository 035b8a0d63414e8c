/*
 * Checks that message type keys agree wherever they can be read. Two table builders turn sample
 * messages and responses into rows of a name and its keys, and the first two tests compare those
 * rows with a hash recomputed from the name. The last test works mostly at compile time, checking
 * how the per-kind messages, handlers and responses derive from their generic forms. Macros
 * produce the per-kind entries, so a kind has to appear in both tables and in the last test to be
 * covered throughout.
 */
#include "kvtapp/FrameworkMessages.h"
#include "tests/kvtapp/support/MessageProbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

using namespace KVTApplicationFramework;

namespace {

// Pins one key to a literal at compile time, so a change to the hash breaks the build even if both
// hash functions were changed alike.
static_assert(KVTAppDocumentAvailableMessage::classType() == 0x6284248A0CAA1AE4ULL);
static_assert(KVTAppMessageTypeKey("KVTAppDocumentAvailableMessage") == 0x6284248A0CAA1AE4ULL);

using KVTTest::Fnv1a64;
using KVTTest::Probe;

// Holds one key reached by three routes: the static call on the class, a message instance and a
// handler.
struct MessageRow {
    std::string name;
    MessageTypeKey classKey;
    MessageTypeKey messageKey;
    MessageTypeKey handlerKey;
};

template <class M>
MessageRow Row(const char* name, const M& message)
{
    // The keys are read through base references, as code that knows only KVTAppMessage would read
    // them.
    const KVTAppMessage& base = message;
    Probe<M> probe;
    const KVTAppMessage::Handler& handler = probe;
    // Fields are filled by position and the three keys share a type, so reordering the struct
    // would still compile but mislabel them.
    return {name, M::classType(), base.type(), handler.type()};
}

struct ResponseRow {
    std::string name;
    MessageTypeKey classKey;
    MessageTypeKey responseKey;
};

// M appears only inside M::Response, which cannot be deduced, so callers must name the message
// type explicitly.
template <class M>
ResponseRow AnswerRow(const char* name, const typename M::Response& response)
{
    const KVTAppMessage::Response& base = response;
    return {name, M::classType(), base.type()};
}

// Shared arguments for the per-kind constructors, which take a generic message or response. Null
// contents are enough because the rows read only keys.
const KVTAppSectionReadyMessage sectionReady(nullptr);
const KVTAppSectionDescriptorAvailableMessage descriptor(nullptr, nullptr);
const KVTAppResourceFoundMessage resourceFound(nullptr, L"r");
const KVTAppResourceReadyMessage resourceReady(nullptr, nullptr);
const KVTAppResourceAvailableMessage resourceAvailable(nullptr, L"r", nullptr, nullptr);
const KVTAppResourceFoundMessage::Response foundAnswer;
const KVTAppResourceAvailableMessage::Response availableAnswer;

// The # operator takes the argument as spelled. KIND_MESSAGES pastes its names before MESSAGE is
// rescanned, so Data yields the string "KVTAppDataSectionReadyMessage", which is the text the test
// hashes.
#define MESSAGE(Name, ...) Row(#Name, Name(__VA_ARGS__))
#define KIND_MESSAGES(Kind)                                                                  \
    MESSAGE(KVTApp##Kind##SectionReadyMessage, sectionReady),                                \
        MESSAGE(KVTApp##Kind##SectionDescriptorAvailableMessage, descriptor),                \
        MESSAGE(KVTApp##Kind##ResourceFoundMessage, resourceFound),                          \
        MESSAGE(KVTApp##Kind##ResourceReadyMessage, resourceReady),                          \
        MESSAGE(KVTApp##Kind##ResourceAvailableMessage, resourceAvailable)

std::vector<MessageRow> AllMessages()
{
    return {
        MESSAGE(KVTAppDocumentAvailableMessage),
        MESSAGE(KVTAppVersionUpdateMessage, 1, 6, 21),
        MESSAGE(KVTAppVersionClassicMessage, 5, 0, nullptr, false),
        MESSAGE(KVTAppPackageEncryptedMessage),
        MESSAGE(KVTAppTypeInfoFoundMessage, L"type"),
        MESSAGE(KVTAppManifestAvailableMessage),
        MESSAGE(KVTAppManifestReadyMessage, nullptr),
        MESSAGE(KVTAppContentFoundMessage, L"a.content.xml"),
        MESSAGE(KVTAppContentAvailableMessage, nullptr),
        MESSAGE(KVTAppSectionFoundMessage, L"name", L"type"),
        MESSAGE(KVTAppSectionAvailableMessage, nullptr),
        MESSAGE(KVTAppSectionDescriptorAvailableMessage, nullptr, nullptr),
        MESSAGE(KVTAppSectionReadyMessage, nullptr),
        MESSAGE(KVTAppResourceFoundMessage, nullptr, L"r"),
        MESSAGE(KVTAppResourceLoadingMessage, nullptr, L"r", 10),
        MESSAGE(KVTAppResourceReadyMessage, nullptr, nullptr),
        MESSAGE(KVTAppResourceAvailableMessage, nullptr, L"r", nullptr, nullptr),
        MESSAGE(KVTAppDocumentReadyMessage),
        KIND_MESSAGES(Data),
        KIND_MESSAGES(Corpus),
        KIND_MESSAGES(CorpusGlobal),
        KIND_MESSAGES(Lamina),
        KIND_MESSAGES(LaminaGlobal),
    };
}

#define ANSWER(Name, ...) AnswerRow<Name>(#Name, Name::Response(__VA_ARGS__))
// Four answers per kind against five messages: the per-kind ResourceReady form has no row here,
// matching its response-free check in EXPECT_KIND_NARROWS.
#define KIND_ANSWERS(Kind)                                                                   \
    ANSWER(KVTApp##Kind##SectionReadyMessage),                                               \
        ANSWER(KVTApp##Kind##SectionDescriptorAvailableMessage, nullptr),                    \
        ANSWER(KVTApp##Kind##ResourceFoundMessage, foundAnswer),                             \
        ANSWER(KVTApp##Kind##ResourceAvailableMessage, availableAnswer)

std::vector<ResponseRow> AllResponses()
{
    return {
        ANSWER(KVTAppVersionClassicMessage, true),
        ANSWER(KVTAppPackageEncryptedMessage, L"secret"),
        ANSWER(KVTAppManifestAvailableMessage, nullptr),
        ANSWER(KVTAppSectionDescriptorAvailableMessage, nullptr),
        ANSWER(KVTAppSectionReadyMessage),
        ANSWER(KVTAppResourceFoundMessage),
        ANSWER(KVTAppResourceReadyMessage),
        ANSWER(KVTAppResourceAvailableMessage, true),
        KIND_ANSWERS(Data),
        KIND_ANSWERS(Corpus),
        KIND_ANSWERS(CorpusGlobal),
        KIND_ANSWERS(Lamina),
        KIND_ANSWERS(LaminaGlobal),
    };
}

} // namespace

TEST(MessageKey, EveryKeyIsTheHashOfItsNameAndKeysDiffer)
{
    std::vector<MessageRow> rows = AllMessages();
    // 18 generic messages plus 5 kinds times 5 forms make 43. Adding a message to the table means
    // raising this number.
    ASSERT_EQ(rows.size(), 43u);
    std::set<MessageTypeKey> keys;
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.classKey, Fnv1a64(row.name));
        EXPECT_EQ(row.messageKey, row.classKey);
        EXPECT_EQ(row.handlerKey, row.classKey);
        keys.insert(row.classKey);
    }
    // A set drops duplicates, so two messages sharing a key would leave 42 entries against 43
    // rows.
    EXPECT_EQ(keys.size(), rows.size());
}

TEST(MessageKey, ResponsesAnswerTheirMessagesKey)
{
    std::vector<ResponseRow> rows = AllResponses();
    // 8 generic responses plus 5 kinds times 4 make 28.
    ASSERT_EQ(rows.size(), 28u);
    for (const ResponseRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.responseKey, row.classKey);
        EXPECT_EQ(row.classKey, Fnv1a64(row.name));
    }
}

namespace {

template <class PerKind, class Generic>
void ExpectNarrows()
{
    static_assert(std::is_base_of_v<Generic, PerKind>);
    // The message derives from its generic form but the handler must not, so a per-kind handler
    // cannot be passed where the generic handler is expected.
    static_assert(!std::is_base_of_v<typename Generic::Handler, typename PerKind::Handler>);
    EXPECT_NE(PerKind::classType(), Generic::classType());
}

template <class PerKind, class Generic>
void ExpectNarrowsWithResponse()
{
    ExpectNarrows<PerKind, Generic>();
    static_assert(std::is_base_of_v<typename Generic::Response, typename PerKind::Response>);
    // Needed beside the previous check because is_base_of also holds for a class and itself, so a
    // Response merely inherited from the generic message would pass that one.
    static_assert(!std::is_same_v<typename Generic::Response, typename PerKind::Response>);
}

// The last call has no semicolon; the line using the macro supplies it.
#define EXPECT_KIND_NARROWS(Kind)                                                            \
    ExpectNarrowsWithResponse<KVTApp##Kind##SectionReadyMessage, KVTAppSectionReadyMessage>(); \
    ExpectNarrowsWithResponse<KVTApp##Kind##SectionDescriptorAvailableMessage,               \
                              KVTAppSectionDescriptorAvailableMessage>();                    \
    ExpectNarrowsWithResponse<KVTApp##Kind##ResourceFoundMessage, KVTAppResourceFoundMessage>(); \
    ExpectNarrows<KVTApp##Kind##ResourceReadyMessage, KVTAppResourceReadyMessage>();         \
    ExpectNarrowsWithResponse<KVTApp##Kind##ResourceAvailableMessage,                        \
                              KVTAppResourceAvailableMessage>()

} // namespace

TEST(MessageKey, PerKindFormsNarrowTheirGenericMessageWithKeysOfTheirOwn)
{
    EXPECT_KIND_NARROWS(Data);
    EXPECT_KIND_NARROWS(Corpus);
    EXPECT_KIND_NARROWS(CorpusGlobal);
    EXPECT_KIND_NARROWS(Lamina);
    EXPECT_KIND_NARROWS(LaminaGlobal);
}
