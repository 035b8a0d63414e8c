/*
 * Checks how the send command turns the open document into a mail, and when it sends none. The
 * fixture feeds OvSendDocument through a set of parts: two callables for the host and the path, an
 * editor that records saves, and a resource module for the texts. Message boxes are answered from
 * a script and mail calls are recorded, so a test sets the state, sends, and reads both records.
 * The last two tests cover the formatting of the texts and the command's registered handler.
 */
#include "EnsembleViewer/control/mail/SendCommand.h"
#include "support/ControlFixture.h"

#include "EnsembleViewer/control/commands/HostServices.h"

#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/ResourceFormat.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "kvtcore/String.h"
#include "platform/kernel/Library.h"
#include "platform/mail/Mapi.h"
#include "platform/resources/Resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace KVTPlatform;

namespace {

// The note as the mail call is given it: UTF-8.
std::string narrow(const std::wstring& text) { return KVTCore::KVTStringToUTF8(KVTCore::KVTString(text.c_str())); }

// The parts are wired to members of the fixture, so a test changes path or editor and the next
// send sees it.
class SendCommand : public ::testing::Test {
protected:
    OvCallLog log;
    RecordingDocumentEditor editor{log, "editor"};
    std::wstring path = L"C:\\Docs\\plan.kvt";
    HMODULE english = nullptr;
    OvSendParts parts;

    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed first or the language
    // set here might have no effect. The prefix L"" makes the joined literal a wide string.
    void SetUp() override
    {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "en_US.UTF-8", 1);
        SetModuleFolder(L"" OV_MODULE_FOLDER);
        RegisterMapi();
        ResetMessageBoxes();
        english = LoadLocaleResourceDll(L"EnsembleViewerRes.dll", nullptr, L"ENU");
        parts.hosted = [] { return true; };
        // Reads path at each call and not once, which lets a save during the send change the name.
        parts.documentName = [this] { return path; };
        parts.editor = &editor;
        parts.startupModule = english;
    }
    void TearDown() override
    {
        // Gives back the reference that SetUp took on the module.
        FreeLibrary(english);
        UnregisterMapi();
        SetModuleFolder(L"");
        ::unsetenv("LANG");
    }
    std::vector<MapiRecordedCall> sent() const { return MapiCalls(); }
};

} // namespace

TEST_F(SendCommand, WithoutUnsavedChangesMailsAtOnce)
{
    OvSendDocument(parts);
    EXPECT_TRUE(MessageBoxCalls().empty());
    const std::vector<MapiRecordedCall> calls = sent();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].files.size(), 1u);
    EXPECT_EQ(calls[0].files[0].pathName.text, "C:\\Docs\\plan.kvt");
    EXPECT_EQ(calls[0].subject.text, "plan.kvt");
    EXPECT_EQ(calls[0].noteText.text, narrow(LoadLocaleString(english, SendNoteString)));
    EXPECT_FALSE(calls[0].noteText.text.empty());
}

// Saving moves the document to a new path. The prompt comes before the save and names plan.kvt,
// while the mail must carry plan-2.kvt, so the path has to be read again after saving.
TEST_F(SendCommand, SavePromptThenTheNewPath)
{
    editor.unsavedChanges = VARIANT_TRUE;
    editor.onSave = [this] { path = L"/home/u/plan-2.kvt"; };
    ScriptMessageBoxes({IDOK});
    OvSendDocument(parts);
    const std::vector<MessageBoxCall> boxes = MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Orvane Revisor");
    EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_ICONEXCLAMATION | MB_TASKMODAL);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, OvFormatResourceString(LoadLocaleString(english, SendSavePromptString), L"plan.kvt"));
    // Needed beside the comparison above, which would also hold if the resource text were missing
    // and both sides came out empty.
    EXPECT_NE(boxes[0].text.find(L"plan.kvt"), std::wstring::npos);
    EXPECT_EQ(log.lines().back(), "editor.save 0");
    const std::vector<MapiRecordedCall> calls = sent();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].files[0].pathName.text, "/home/u/plan-2.kvt");
    EXPECT_EQ(calls[0].subject.text, "plan-2.kvt");
}

// Goes through four ways to end without a mail: the prompt is cancelled, the save is refused,
// there is no host, and the path is empty. The first two show a prompt each, the others none
// although changes are unsaved, hence two boxes in total.
TEST_F(SendCommand, CancelRefusalOrNoHostSendNothing)
{
    editor.unsavedChanges = VARIANT_TRUE;
    path = L"/home/u/only/slashes.kvt";
    ScriptMessageBoxes({IDCANCEL});
    OvSendDocument(parts);
    ASSERT_EQ(MessageBoxCalls().size(), 1u);
    EXPECT_NE(MessageBoxCalls()[0].text.find(L"slashes.kvt"), std::wstring::npos);
    EXPECT_EQ(MessageBoxCalls()[0].text.find(L"only/"), std::wstring::npos);
    EXPECT_EQ(editor.unsavedChanges, VARIANT_TRUE) << "left unsaved";

    // The user agrees to save here, but the changes are still unsaved afterwards, and that stops
    // the mail.
    editor.refusesSave = 1;
    ScriptMessageBoxes({IDOK});
    OvSendDocument(parts);
    EXPECT_EQ(editor.unsavedChanges, VARIANT_TRUE);

    parts.hosted = [] { return false; };
    OvSendDocument(parts);
    parts.hosted = [] { return true; };
    path.clear(); // no package open
    OvSendDocument(parts);
    EXPECT_EQ(MessageBoxCalls().size(), 2u) << "no prompt without the host";
    EXPECT_TRUE(sent().empty());
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("save"), std::string::npos);
}

TEST_F(SendCommand, ALanguageWithoutItsModuleTakesTheStartupNote)
{
    // A French user has no module of his own (English is loaded for him);
    // the module the control started with gives the note.
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    HMODULE german = LoadLocaleResourceDll(L"EnsembleViewerRes.dll", nullptr, L"DEU");
    parts.startupModule = german;
    OvSendDocument(parts);
    const std::vector<MapiRecordedCall> calls = sent();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].noteText.text, narrow(LoadLocaleString(german, SendNoteString)));
    // Any reference taken during the send must have been given back, or the count would be higher
    // than the one from the load above.
    EXPECT_EQ(ModuleUsers(german), 1u) << "only the start-up reference is left";
    FreeLibrary(german);
}

// Filled are %s and the numbered forms; other percent signs stay as text. In %%s the first sign is
// kept and the %s after it is filled, which gives %A, and a lone sign at the end stays.
TEST(ResourceFormat, OnlyItsOwnPlaceholdersAreFilled)
{
    EXPECT_EQ(OvFormatResourceString(L"Save %s now?", L"a.kvt"), L"Save a.kvt now?");
    EXPECT_EQ(OvFormatResourceString(L"%1 and %2", L"one", L"two"), L"one and two");
    EXPECT_EQ(OvFormatResourceString(L"%d %n %x %%s %", L"A"), L"%d %n %x %A %");
}

TEST(SendRow, SendIsRegisteredAndAControlWithoutAHostSendsNothing)
{
    const OvCommandHandlers& handlers = OvFrameCommandHandlers();
    const auto row = handlers.find(L"SEND");
    ASSERT_NE(row, handlers.end());
    EXPECT_EQ(row->second, &OnSendCommand);

    ControlEnvironment environment;
    RegisterMapi();
    COvEnsembleViewer* control = MakeControl();
    // Done after the control is made, so only the send runs without a host. The handler still
    // returns S_OK.
    OvUnregisterHostStandIns(); // no host application to take the viewer over
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(OnSendCommand(static_cast<IOvEnsembleViewer*>(control), 0, 0, &handled), S_OK);
    EXPECT_TRUE(MapiCalls().empty());
    EXPECT_EQ(OvRegisterHostStandIns(), S_OK);
    control->Release();
    UnregisterMapi();
}
