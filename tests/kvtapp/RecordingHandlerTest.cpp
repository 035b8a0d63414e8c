/*
 * Sends framework messages straight through a dispatcher to a RecordingHandler and checks what it
 * logs and how it answers, so that loader tests can rely on it. A helper dispatches one message of
 * each class and collects the answers by position; the first test compares these with the
 * fixture's list of names. The second test follows one message through scripted, empty and foreign
 * answers. Both unregister the recorder before it is destroyed.
 */
#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/MessageDispatcher.h"
#include "tests/kvtapp/support/RecordingHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KVTApplicationFramework;
using KVTTest::Answer;

namespace {

// One message of every class, each dispatched with a slot; the answers in
// order.
std::vector<std::unique_ptr<KVTAppMessage::Response>> DispatchEveryMessage(KVTAppMessageDispatcher& d)
{
    std::vector<std::unique_ptr<KVTAppMessage::Response>> answers;
    // Dispatch fills the slot with a response that the caller owns, and the unique_ptr takes it
    // over. An unanswered message would add a null entry, so positions always match the order of
    // sending.
    auto send = [&](KVTAppMessage&& message) {
        KVTAppMessage::Response* answer = nullptr;
        d.dispatch(message, &answer);
        answers.emplace_back(answer);
    };
    // These serve as sources for the messages of each section kind below, which are constructed
    // from them. Null pointers are enough, since the test looks at names, details and answers.
    const KVTAppSectionReadyMessage ready(nullptr);
    const KVTAppSectionDescriptorAvailableMessage descriptor(nullptr, nullptr);
    const KVTAppResourceFoundMessage found(nullptr, L"r");
    const KVTAppResourceReadyMessage resourceReady(nullptr, nullptr);
    const KVTAppResourceAvailableMessage available(nullptr, L"r", nullptr, nullptr);
    // The order from here on must match KVTTest::MessageNames(), because the test compares the two
    // by index. The 18 general messages take positions 0 to 17.
    send(KVTAppDocumentAvailableMessage());
    send(KVTAppVersionUpdateMessage(1, 6, 21));
    send(KVTAppVersionClassicMessage(5, 50, nullptr, false));
    send(KVTAppPackageEncryptedMessage());
    send(KVTAppTypeInfoFoundMessage(L"T"));
    send(KVTAppManifestAvailableMessage());
    send(KVTAppManifestReadyMessage(nullptr));
    send(KVTAppContentFoundMessage(L"c.content.xml"));
    send(KVTAppContentAvailableMessage(nullptr));
    send(KVTAppSectionFoundMessage(L"S", L"t"));
    send(KVTAppSectionAvailableMessage(nullptr));
    send(KVTAppSectionDescriptorAvailableMessage(descriptor));
    send(KVTAppSectionReadyMessage(ready));
    send(KVTAppResourceFoundMessage(found));
    send(KVTAppResourceLoadingMessage(nullptr, L"r", 7));
    send(KVTAppResourceReadyMessage(resourceReady));
    send(KVTAppResourceAvailableMessage(available));
    send(KVTAppDocumentReadyMessage());
// Adds five messages per section kind. The kinds start at 18, 23, 28, 33 and 38, and within one
// the offsets are 0 section ready, 1 descriptor, 2 resource found, 3 resource ready, 4 resource
// available.
#define KVT_TEST_SEND_KIND(Kind)                                                             \
    send(KVTApp##Kind##SectionReadyMessage(ready));                                          \
    send(KVTApp##Kind##SectionDescriptorAvailableMessage(descriptor));                       \
    send(KVTApp##Kind##ResourceFoundMessage(found));                                         \
    send(KVTApp##Kind##ResourceReadyMessage(resourceReady));                                 \
    send(KVTApp##Kind##ResourceAvailableMessage(available));
    KVT_TEST_SEND_KIND(Data)
    KVT_TEST_SEND_KIND(Corpus)
    KVT_TEST_SEND_KIND(CorpusGlobal)
    KVT_TEST_SEND_KIND(Lamina)
    KVT_TEST_SEND_KIND(LaminaGlobal)
#undef KVT_TEST_SEND_KIND
    return answers;
}

} // namespace

// The fixture hears every framework message under its own name and answers
// each with the message's own response class, carrying the script's members.
TEST(RecordingHandler, HearsEveryMessageAndAnswersInItsClass)
{
    KVTAppMessageDispatcher dispatcher;
    KVTTest::RecordingHandler recorder;
    recorder.registerOn(dispatcher);
    // One answer carries a password, a flag and a stream request together; each response class is
    // then checked for the member it has.
    Answer answer = Answer::Password(L"pw", 0);
    answer.flag = true;
    answer.keepsStream = true;
    recorder.otherwise(answer);
    auto answers = DispatchEveryMessage(dispatcher);

    ASSERT_EQ(recorder.messages(), KVTTest::MessageNames());
    // 18 general messages and 5 for each of 5 kinds. The fixed indexes below depend on it.
    ASSERT_EQ(answers.size(), 43u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_NE(answers[i], nullptr);
        EXPECT_EQ(answers[i]->status(), 0);
        // Compares the answer's own type with the name at that position, so a response made for a
        // neighbouring message would show.
        EXPECT_EQ(KVTTest::MessageName(answers[i]->type()), KVTTest::MessageNames()[i]);
    }
    EXPECT_EQ(recorder.lines()[1], "VersionUpdate 1 6.21");
    EXPECT_EQ(recorder.lines()[9], "SectionFound S t");
    EXPECT_EQ(recorder.lines()[14], "ResourceLoading r 7");
    auto* password = dynamic_cast<KVTAppPackageEncryptedMessage::Response*>(answers[3].get());
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->password() == L"pw");
    auto* classic = dynamic_cast<KVTAppVersionClassicMessage::Response*>(answers[2].get());
    ASSERT_NE(classic, nullptr);
    EXPECT_TRUE(classic->keepsStream());
    // Lamina is the fourth kind: 18 + 3 * 5 + 4 = 37.
    auto* lamina = dynamic_cast<KVTAppLaminaResourceAvailableMessage::Response*>(answers[37].get());
    ASSERT_NE(lamina, nullptr);
    EXPECT_TRUE(lamina->getFlag());
    // Data is the first kind, and its resource found message has offset 2: 18 + 2 = 20.
    EXPECT_NE(dynamic_cast<KVTAppDataResourceFoundMessage::Response*>(answers[20].get()), nullptr);
    recorder.unregisterFrom(dispatcher);
    // Unregistering has to remove the entry of each message registered for, not just some of them.
    EXPECT_EQ(dispatcher.entryCount(), 0u);
}

TEST(RecordingHandler, ScriptsThenStandingAnswersAndForeignClasses)
{
    KVTAppMessageDispatcher dispatcher;
    KVTTest::RecordingHandler recorder;
    recorder.registerOn(dispatcher);
    // The script is used up first, one entry per message; the standing answer takes over from the
    // third message on.
    recorder.script("PackageEncrypted", {Answer::Password(L"a"), Answer::None()});
    recorder.always("PackageEncrypted", Answer::Foreign(1));
    std::vector<KVTAppMessage::Response*> answers;
    for (int i = 0; i < 3; ++i) {
        KVTAppPackageEncryptedMessage message;
        KVTAppMessage::Response* answer = nullptr;
        dispatcher.dispatch(message, &answer);
        answers.push_back(answer);
    }
    ASSERT_NE(dynamic_cast<KVTAppPackageEncryptedMessage::Response*>(answers[0]), nullptr);
    // A scripted None counts as an entry: it leaves the slot empty and does not fall through to
    // the standing answer.
    EXPECT_EQ(answers[1], nullptr);
    ASSERT_NE(answers[2], nullptr);
    // A foreign answer reports the message's type and a readable status, but the cast to the
    // message's own response class fails. Checking type() alone would therefore not tell the two
    // apart.
    EXPECT_EQ(dynamic_cast<KVTAppPackageEncryptedMessage::Response*>(answers[2]), nullptr);
    EXPECT_EQ(answers[2]->status(), 1);
    EXPECT_EQ(answers[2]->type(), KVTAppPackageEncryptedMessage::classType());
    // The slots were kept as raw pointers, so they are freed here. The second is null, which
    // delete accepts.
    for (KVTAppMessage::Response* answer : answers)
        delete answer;
    // Messages are counted as they are heard, whether or not an answer was given.
    EXPECT_EQ(recorder.count("PackageEncrypted"), 3u);
    recorder.unregisterFrom(dispatcher);
}
