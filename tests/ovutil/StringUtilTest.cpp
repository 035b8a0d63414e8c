/*
 * Checks the text helpers of OvUtil: reading booleans and numbers, converting wide text to code
 * page bytes, turning parameter lists into text and back, and finding the control behind a viewer.
 * The readers are driven by tables of cases, with output variables preset to odd values to show
 * what a failed read writes. The converter's failures are forced through a replacement function
 * installed with SetConverter, which stays in force until it is reset. The parameter calls need a
 * non-null service object, and a plain COM object is enough for it.
 */
#include "EnsembleViewer/OvUtil/StringUtil.h"

#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "kvtcore/Exception.h"
#include "platform/com/Unknown.h"
#include "platform/kernel/Kernel.h"
#include "platform/locale/CodePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using OvUtil::ParameterList;

namespace {

// Any object serves as the service: the parameter syntax is the module's own.
class ServiceObject : public KVTComObject<IUnknown> {};

// One row: the input, whether it is accepted, and the value expected in the output afterwards,
// which is checked for refused texts too.
struct BoolCase {
    const wchar_t* text;
    bool read;
    VARIANT_BOOL value;
};

// Case is ignored, but blanks around a word are not trimmed: " true" and "true " are both refused.
// Empty and null texts are refused without a failure of another kind.
TEST(ParseBoolText, WordsInAnyCaseAndNothingElse)
{
    const BoolCase cases[] = {
        {L"true", true, VARIANT_TRUE},   {L"TRUE", true, VARIANT_TRUE},   {L"On", true, VARIANT_TRUE},
        {L"YES", true, VARIANT_TRUE},    {L"1", true, VARIANT_TRUE},      {L"false", true, VARIANT_FALSE},
        {L"OFF", true, VARIANT_FALSE},   {L"No", true, VARIANT_FALSE},    {L"0", true, VARIANT_FALSE},
        {L" true", false, VARIANT_FALSE}, {L"true ", false, VARIANT_FALSE}, {L"maybe", false, VARIANT_FALSE},
        {L"", false, VARIANT_FALSE},     {nullptr, false, VARIANT_FALSE}, {L"tru\u00c9", false, VARIANT_FALSE},
    };
    for (const BoolCase& c : cases) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a refused text that leaves the
        // output untouched would be noticed.
        VARIANT_BOOL value = 7;
        EXPECT_EQ(OvUtil::ParseBoolText(c.text, &value), c.read) << (c.text ? "text" : "null");
        EXPECT_EQ(value, c.value);
    }
}

// One text read in two ways. The short result is an unsigned 16-bit value kept in a 32-bit
// variable, hence 65531 for -5.
struct NumberCase {
    const wchar_t* text; // null: no value
    bool read;
    std::int32_t longValue;
    bool shortRead;
    std::int32_t shortValue;
};

// A result of zero counts as a failed read unless the text is exactly "0", so "00", "+0" and " 0"
// fail. The short form applies this after cutting to 16 bits: 70000 gives 70000 - 65536 = 4464,
// while 65536 gives 0 and fails. Texts out of range are clamped first: 99999999999 becomes
// 2147483647, whose low half is 65535, and the negative limit has a low half of 0 and fails.
TEST(ReadParameter, NumbersAsTheRunTimeReadsThemAndZeroOnlyAsItsOwnText)
{
    const NumberCase cases[] = {
        {L"0", true, 0, true, 0},
        {L"abc", false, 0, false, 0},
        {L"12abc", true, 12, true, 12},
        {L"00", false, 0, false, 0},
        {L"+0", false, 0, false, 0},
        {L" 0", false, 0, false, 0},
        {L"", false, 0, false, 0},
        {nullptr, false, 0, false, 0},
        {L"  -5", true, -5, true, 65531},
        {L"65536", true, 65536, false, 0},
        {L"70000", true, 70000, true, 4464},
        {L"-1", true, -1, true, 65535},
        {L"99999999999", true, 2147483647, true, 65535},
        {L"-99999999999", true, -2147483647 - 1, false, 0},
    };
    for (const NumberCase& c : cases) {
        std::wstring text = c.text != nullptr ? c.text : L"";
        // A null pointer stands for a parameter without a value, which is a different input from
        // an empty string even though both fail.
        const std::wstring* value = c.text != nullptr ? &text : nullptr;
        std::int32_t number = 99;
        EXPECT_EQ(OvUtil::ReadParameterLong(value, &number), c.read) << text;
        EXPECT_EQ(number, c.longValue) << text;
        // Preset again, since the first read has overwritten it; the expected 0 after a failure
        // must come from the second read itself.
        number = 99;
        EXPECT_EQ(OvUtil::ReadParameterUShort(value, &number), c.shortRead) << text;
        EXPECT_EQ(number, c.shortValue) << text;
    }
}

// The result is flagged as fixed ASCII but may hold bytes above 127: in UTF-8 the final letter
// becomes the two bytes C3 A9, so the five characters give six bytes.
TEST(StringLocalizer, BytesOfTheCodePageInAFixedAsciiString)
{
    std::unique_ptr<KVTCore::KVTString> empty(OvUtil::StringLocalizer::Create(L"", CP_ACP));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isFixedASCII());
    EXPECT_EQ(empty->unitCount(), 0u);

    std::unique_ptr<KVTCore::KVTString> word(OvUtil::StringLocalizer::Create(L"pass\u00e9", CP_UTF8));
    ASSERT_TRUE(word);
    EXPECT_STREQ(word->asciiText(), "pass\xc3\xa9");
}

// Turns the outcome into a text that can be compared. The string from Create belongs to the
// caller, so an unexpected success is deleted. Just KVTException is caught; anything else that
// escaped Create would fail the test.
std::wstring FailureText(const wchar_t* text, UINT codePage)
{
    try {
        delete OvUtil::StringLocalizer::Create(text, codePage);
    } catch (const KVTCore::KVTException& e) {
        return e.message();
    }
    return L"no failure";
}

// The converter is a plain function and cannot carry state, so these variables steer it.
// g_failOnCall counts from 1, g_calls must be set to 0 before each run, and a g_failWith of 0
// means throw instead of setting an error.
DWORD g_failWith = 0;
int g_failOnCall = 0;
int g_calls = 0;

int FailingConverter(UINT codePage, DWORD flags, LPCWSTR text, int units, LPSTR out, int bytes, LPCSTR defaultChar,
                     BOOL* usedDefault)
{
    if (++g_calls == g_failOnCall) {
        if (g_failWith == 0)
            throw 1;
        SetLastError(g_failWith);
        return 0;
    }
    // Calls other than the chosen one go to the real converter, so a failure planned for the
    // second call is reached with a true result from the first.
    return WideCharToMultiByte(codePage, flags, text, units, out, bytes, defaultChar, usedDefault);
}

// Create calls the converter twice, and each error must give the same text whichever call reports
// it. Error 5 has no text of its own and gets the general one.
TEST(StringLocalizer, EachFailureOfEitherCallHasItsText)
{
    struct Case {
        DWORD error;
        const wchar_t* text;
    } const cases[] = {
        {87, L"Not able to convert the incoming string buffer to MBCS - invalid param."},
        {122, L"Not able to convert the incoming string buffer to MBCS - insuffifient buffer."},
        {1004, L"Not able to convert the incoming string buffer to MBCS - invalid flags."},
        {5, L"Not able to convert the incoming string buffer to MBCS."},
    };
    OvUtil::StringLocalizer::SetConverter(&FailingConverter);
    for (const Case& c : cases) {
        for (int call = 1; call <= 2; ++call) {
            g_failWith = c.error;
            g_failOnCall = call;
            g_calls = 0;
            EXPECT_EQ(FailureText(L"abc", CP_ACP), c.text) << c.error << " on call " << call;
        }
    }
    // Now the first call throws an int. Create must turn that into its own exception, with a text
    // about the length.
    g_failWith = 0;
    g_failOnCall = 1;
    g_calls = 0;
    EXPECT_EQ(FailureText(L"abc", CP_ACP), L"Not able to determine the length of the incoming string buffer.");
    // The setting is shared, so later tests would otherwise still run through FailingConverter.
    OvUtil::StringLocalizer::SetConverter(nullptr);
}

TEST(StringLocalizer, ItsFailuresNameTheConvertersError)
{
    // A code page the converter does not know, and a null text, are bad
    // parameters to it.
    EXPECT_EQ(FailureText(L"x", 1252), L"Not able to convert the incoming string buffer to MBCS - invalid param.");
    EXPECT_EQ(FailureText(nullptr, CP_ACP), L"Not able to convert the incoming string buffer to MBCS - invalid param.");
}

KVTCore::KVTString Wide(const wchar_t* text) { return KVTCore::KVTString(text); }

TEST(ParameterListToText, FirstEntryAddedOneWithoutEqualsSkippedOneEndingInEqualsStops)
{
    ServiceObject* service = new ServiceObject;
    // Holds a reference for the whole test, so that a callee's AddRef and Release cannot bring the
    // count to zero and destroy the object.
    KVTComPtr<IUnknown> hold(service);
    KVTBstr text;
    EXPECT_EQ(OvUtil::ParameterListToText({Wide(L"a=1"), Wide(L"plain")}, service, text.out()), S_OK);
    EXPECT_STREQ(text.get(), L"a=1");
    // An entry without an equals sign is passed over, but one that ends in it makes the whole call
    // fail, even after good entries.
    EXPECT_EQ(OvUtil::ParameterListToText({Wide(L"a=1"), Wide(L"plain"), Wide(L"b=")}, service, text.out()), E_FAIL);
    EXPECT_EQ(OvUtil::ParameterListToText({}, service, text.out()), S_OK);
    EXPECT_STREQ(text.get(), L"");
    EXPECT_EQ(OvUtil::ParameterListToText({Wide(L"a=1")}, nullptr, text.out()), E_INVALIDARG);
    EXPECT_EQ(OvUtil::ParameterListToText({Wide(L"a=1")}, service, nullptr), E_INVALIDARG);
}

TEST(ParameterLists, TextToListAndMergeKeepOrderAndLetTheSecondWin)
{
    ServiceObject* service = new ServiceObject;
    KVTComPtr<IUnknown> hold(service);
    // Starts with an entry that must vanish: the call replaces the list's content and does not
    // append to it.
    ParameterList list{Wide(L"stale=1")};
    ASSERT_EQ(OvUtil::ParameterTextToList(L"?section=S2&x=a%20b&flag", service, list), S_OK);
    ASSERT_EQ(list.size(), 3u);
    // The leading question mark is dropped, %20 is decoded to a blank, and a bare name comes out
    // with an equals sign added.
    EXPECT_TRUE(list[0] == L"section=S2");
    EXPECT_TRUE(list[1] == L"x=a b");
    EXPECT_TRUE(list[2] == L"flag=");

    ParameterList merged;
    // Names match without regard to case. B=3 meets b=2, and the entry keeps the first list's
    // place and spelling but takes the second's value, giving b=3; c is new and goes to the end.
    ASSERT_EQ(OvUtil::MergeParameterLists({Wide(L"a=1"), Wide(L"b=2")}, service, {Wide(L"B=3"), Wide(L"c=4")}, merged),
              S_OK);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_TRUE(merged[0] == L"a=1");
    EXPECT_TRUE(merged[1] == L"b=3");
    EXPECT_TRUE(merged[2] == L"c=4");
    EXPECT_EQ(OvUtil::MergeParameterLists({Wide(L"a=")}, service, {}, merged), E_FAIL);
    EXPECT_EQ(OvUtil::ParameterTextToList(L"a=1", nullptr, merged), E_INVALIDARG);
}

// Offers the viewer control's interface and IDispatch but not IOvViewer, so it serves both as the
// target of the search and as an object that is no viewer.
class ControlObject : public KVTComObject<IOvEnsembleViewer, IDispatch> {
public:
    OV_NO_TYPE_INFO
};

// A viewer whose ReservedProperty20 leads to the control, or fails when it was made with null.
class ViewerObject : public KVTComObject<IOvViewer> {
public:
    explicit ViewerObject(IDispatch* inner) : _inner(inner) {}
    HRESULT get_ReservedProperty20(VARIANT* out) override
    {
        if (!_inner)
            return E_FAIL;
        out->vt = VT_DISPATCH;
        out->pdispVal = _inner.get();
        // The caller receives a reference of its own and must release it; _inner keeps the
        // object's.
        _inner->AddRef();
        return S_OK;
    }

private:
    KVTComPtr<IDispatch> _inner;
};

TEST(GetEnsembleViewer, FollowsTheViewerToItsControlOrAnswersNull)
{
    ControlObject* control = new ControlObject;
    KVTComPtr<IOvEnsembleViewer> holdControl(static_cast<IOvEnsembleViewer*>(control));
    ViewerObject* viewer = new ViewerObject(static_cast<IDispatch*>(control));
    KVTComPtr<IOvViewer> holdViewer(static_cast<IOvViewer*>(viewer));
    // GetEnsembleViewer returns a counted reference, so it is adopted; wrapping it in the usual
    // way would add one more and leak the control.
    KVTComPtr<IOvEnsembleViewer> found = KVTComPtr<IOvEnsembleViewer>::adopt(OvUtil::GetEnsembleViewer(viewer));
    EXPECT_EQ(found.get(), static_cast<IOvEnsembleViewer*>(control));

    ViewerObject* empty = new ViewerObject(nullptr);
    KVTComPtr<IOvViewer> holdEmpty(empty);
    EXPECT_EQ(OvUtil::GetEnsembleViewer(empty), nullptr);
    EXPECT_EQ(OvUtil::GetEnsembleViewer(static_cast<IOvEnsembleViewer*>(control)), nullptr); // no IOvViewer
    EXPECT_EQ(OvUtil::GetEnsembleViewer(nullptr), nullptr);
}

} // namespace
