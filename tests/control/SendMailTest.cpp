/*
 * Calls SendMailNoThrow against a registered mail module that records what it is given, then
 * checks the fields of the recorded message. The function returns nothing, so the record and the
 * count of loaded modules are the only evidence. Registering comes before sending, and the tests
 * cover a missing module or export, the choice of subject, the attachments and the conversion to
 * narrow text.
 */
#include "EnsembleViewer/control/mail/SendMail.h"

#include "platform/mail/Mapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KVTPlatform;
using OvMail::SendMailNoThrow;

namespace {

class SendMailTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterMapi(); }
    void TearDown() override { UnregisterMapi(); }

    // The EXPECT does not end the function, so an empty record is returned when no call was made,
    // rather than reading past an empty vector.
    MapiRecordedCall only()
    {
        const std::vector<MapiRecordedCall> calls = MapiCalls();
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(MapiLoads(), 0u) << "the library is freed after the call";
        return calls.empty() ? MapiRecordedCall{} : calls[0];
    }
};

} // namespace

TEST_F(SendMailTest, WithoutTheModuleOrItsExportNothingHappens)
{
    UnregisterMapi();
    SendMailNoThrow({L"C:\\a.kvt"}, L"", L"note");
    // The module now loads but lacks the export. A load count of zero shows that it is freed on
    // this path too.
    RegisterMapi(SUCCESS_SUCCESS, false);
    SendMailNoThrow({L"C:\\a.kvt"}, L"", L"note");
    EXPECT_TRUE(MapiCalls().empty());
    EXPECT_EQ(MapiLoads(), 0u);
}

TEST_F(SendMailTest, SubjectsAndAttachments)
{
    // A given subject wins; without one the name of the attached file is used, cut after the last
    // slash or backslash. With neither, the subject is absent and not just empty.
    struct Case {
        std::vector<std::wstring> files;
        std::wstring subject;
        bool hasSubject;
        std::string expected;
    } cases[] = {
        {{L"C:\\Docs\\plan.kvt"}, L"", true, "plan.kvt"},
        {{L"/home/u/plan.kvt"}, L"", true, "plan.kvt"},
        {{L"plan.kvt"}, L"", true, "plan.kvt"},
        {{L"C:\\Docs\\plan.kvt"}, L"Given", true, "Given"},
        {{}, L"", false, ""},
        {{}, L"Only", true, "Only"},
    };
    for (const Case& c : cases) {
        // Registering again starts a fresh record, as only() expects exactly one call in each
        // round.
        RegisterMapi();
        SendMailNoThrow(c.files, c.subject, L"");
        const MapiRecordedCall call = only();
        EXPECT_EQ(call.subject.present, c.hasSubject);
        EXPECT_EQ(call.subject.text, c.expected);
        EXPECT_TRUE(call.noteText.present) << "an empty note is an empty text";
        EXPECT_EQ(call.noteText.text, "");
        EXPECT_EQ(call.flags, 9u);
        EXPECT_EQ(call.session, 0u);
        EXPECT_EQ(call.uiParam, 0u);
        EXPECT_TRUE(call.otherFieldsZero);
        EXPECT_EQ(call.fileCount, c.files.size());
        EXPECT_EQ(call.filesNull, c.files.empty());
    }
}

TEST_F(SendMailTest, AttachmentsKeepOrderWithFullPathsAsBothNames)
{
    RegisterMapi(MAPI_E_USER_ABORT); // the answer is ignored
    SendMailNoThrow({L"C:\\x\\one.kvt", L"/y/two.kvt"}, L"", L"Here it is");
    const MapiRecordedCall call = only();
    ASSERT_EQ(call.files.size(), 2u);
    EXPECT_EQ(call.files[0].pathName.text, "C:\\x\\one.kvt");
    EXPECT_EQ(call.files[0].fileName.text, "C:\\x\\one.kvt");
    EXPECT_EQ(call.files[1].pathName.text, "/y/two.kvt");
    EXPECT_EQ(call.files[1].fileName.text, "/y/two.kvt");
    for (const MapiRecordedFile& f : call.files) {
        EXPECT_EQ(f.position, 0xFFFFFFFFu);
        EXPECT_EQ(f.flags, 0u);
        EXPECT_FALSE(f.hasFileType);
    }
    EXPECT_EQ(call.noteText.text, "Here it is");
}

TEST_F(SendMailTest, NarrowTextIsUtf8AndLongPathsAreWhole)
{
    std::wstring path = L"C:\\";
    path += std::wstring(5000, L'\u00e9');
    path += L"\\\xD800x.kvt"; // a lone surrogate
    SendMailNoThrow({path}, L"", L"Gr\u00fc\u00dfe \xD83D\xDE00");
    const MapiRecordedCall call = only();
    ASSERT_EQ(call.files.size(), 1u);
    const std::string& narrow = call.files[0].pathName.text;
    // The drive part takes 3 bytes, the 5000 accented letters 2 bytes each, and the tail 7: a
    // backslash, one question mark for the lone surrogate, and x.kvt. That makes 10010.
    EXPECT_EQ(narrow.size(), 3 + 10000 + 7u) << "every path at its own length";
    EXPECT_EQ(narrow.substr(narrow.size() - 7), "\\?x.kvt");
    EXPECT_EQ(call.subject.text, "?x.kvt");
    // The literal is split before the e, which would otherwise be read as another digit of \x9F.
    // The surrogate pair becomes a single four-byte character.
    EXPECT_EQ(call.noteText.text, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
}
