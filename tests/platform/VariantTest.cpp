/*
 * Runs the platform's BSTR, VARIANT and SAFEARRAY calls against fixed expectations: comparison,
 * conversion, copying, array bounds, locks and ownership, and dates as text. The comparison,
 * conversion and date tests go through tables of cases. Elsewhere the steps of a test build on
 * each other, reusing variants, indexes and pointers left by earlier steps, so their order
 * matters. Holder objects own most of the strings and arrays, while plain VARIANTs are used for
 * numbers that need no release. The tests share no state with each other.
 */
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The caller need not clear the result, since a VT_I4 owns no memory.
VARIANT ofI4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

} // namespace

TEST(Variant, BstrCompareIsOrdinalByUnitWithNullAsEmpty)
{
    // As a code point this is above U+FFFF, but its first unit 0xD800 is below 0xFFFF, so
    // comparing by unit puts it first.
    const wchar_t supplementary[] = {0xD800, 0xDC00, 0}; // U+10000
    const wchar_t lastBmp[] = {0xFFFF, 0};
    // L"B" before L"a" rules out a dictionary order: 0x42 is less than 0x61.
    struct Case {
        const wchar_t* left;
        const wchar_t* right;
        HRESULT expected;
    } cases[] = {
        {nullptr, L"", VARCMP_EQ},       {L"", nullptr, VARCMP_EQ},       {nullptr, nullptr, VARCMP_EQ},
        {L"OPEN", L"open", VARCMP_LT},   {L"open", L"OPEN", VARCMP_GT},   {L"ABC", L"ABCD", VARCMP_LT},
        {L"B", L"a", VARCMP_LT},         {supplementary, lastBmp, VARCMP_LT}, {L"OPEN", L"OPEN", VARCMP_EQ},
        {nullptr, L"a", VARCMP_LT},
    };
    for (const Case& c : cases) {
        KVTBstr a(c.left), b(c.right);
        EXPECT_EQ(VarBstrCmp(a, b, 0x0400, 0), c.expected) << (c.left ? "left" : "null");
    }
    // Embedded zero units count: the length decides, not the terminator.
    KVTBstr withZero;
    // SysAllocString would stop at the zero and give 2 units; the explicit length keeps all 4. The
    // shorter string then equals the first 2 units and comes first by length.
    withZero.attach(SysAllocStringLen(L"AB\0C", 4));
    KVTBstr shorter(L"AB");
    EXPECT_EQ(VarBstrCmp(shorter, withZero, 0, 0), VARCMP_LT);
    // The table above has the same pair as VARCMP_GT; the flag alone makes them equal.
    EXPECT_EQ(VarBstrCmp(KVTBstr(L"open"), KVTBstr(L"OPEN"), 0, NORM_IGNORECASE), VARCMP_EQ);
}

TEST(Variant, ChangeTypeConvertsOrReportsTypedErrors)
{
    // The value is read just for rows that expect S_OK; in the failing rows the 0 is a filler.
    struct Case {
        const wchar_t* text;
        VARTYPE to;
        HRESULT expected;
        LONGLONG value;
    } cases[] = {
        {L"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {L"65536", VT_I2, DISP_E_OVERFLOW, 0},
        {L"32767", VT_I2, S_OK, 32767},
        {L"-32768", VT_I2, S_OK, -32768},
        {L" 42 ", VT_I4, S_OK, 42},
        {L"2.5", VT_I4, S_OK, 2}, // halves round to even
        {L"3.5", VT_I4, S_OK, 4},
        {L"-1", VT_UI4, DISP_E_OVERFLOW, 0},
        {L"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {L"1e3", VT_I4, S_OK, 1000},
        {L"99999999999999999999", VT_I8, DISP_E_OVERFLOW, 0},
        {L"18446744073709551615", VT_UI8, S_OK, -1},
        {L"True", VT_BOOL, S_OK, VARIANT_TRUE},
    };
    for (const Case& c : cases) {
        // Both are made anew for each row, so result starts as VT_EMPTY, which the check after a
        // failed change relies on.
        KVTVariant source, result;
        source.vt = VT_BSTR;
        source.bstrVal = SysAllocString(c.text);
        EXPECT_EQ(VariantChangeType(&result, &source, 0, c.to), c.expected) << std::string(c.text, c.text + wcslen(c.text));
        if (c.expected == S_OK) {
            EXPECT_EQ(result.vt, c.to);
            // Reads the member that matches the target type. VT_UI8 falls through to llVal, so
            // 18446744073709551615, all 64 bits set, is seen as -1.
            const LONGLONG got = c.to == VT_I2 ? result.iVal : c.to == VT_BOOL ? result.boolVal
                                 : c.to == VT_I4 ? result.lVal : result.llVal;
            EXPECT_EQ(got, c.value);
        } else {
            EXPECT_EQ(result.vt, VT_EMPTY) << "a failed change leaves the destination alone";
        }
    }
}

TEST(Variant, ChangeTypeFollowsReferencesAndFormatsText)
{
    // Chosen to fit 32 bits but not 16: the change to text succeeds and the one to VT_I2, whose
    // maximum is 32767, overflows.
    LONG target = 70000;
    KVTVariant byRef, result;
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &target;
    ASSERT_EQ(VariantChangeType(&result, &byRef, 0, VT_BSTR), S_OK);
    EXPECT_STREQ(result.bstrVal, L"70000");
    KVTVariant small;
    EXPECT_EQ(VariantChangeType(&small, &byRef, 0, VT_I2), DISP_E_OVERFLOW);

    // In place: the reference is replaced by the value, the referent stays.
    ASSERT_EQ(VariantChangeType(&byRef, &byRef, 0, VT_R8), S_OK);
    EXPECT_EQ(byRef.vt, VT_R8);
    EXPECT_EQ(byRef.dblVal, 70000.0);
    EXPECT_EQ(target, 70000);

    KVTVariant real, asText;
    real.vt = VT_R8;
    // 0.1 has no exact binary form; the text must still be the short one, without trailing digits.
    real.dblVal = 0.1;
    ASSERT_EQ(VariantChangeType(&asText, &real, 0, VT_BSTR), S_OK);
    EXPECT_STREQ(asText.bstrVal, L"0.1");

    KVTVariant flag, words, digits;
    flag.vt = VT_BOOL;
    // VARIANT_TRUE is -1, so without VARIANT_ALPHABOOL the text is the number and not the word.
    flag.boolVal = VARIANT_TRUE;
    ASSERT_EQ(VariantChangeType(&words, &flag, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_STREQ(words.bstrVal, L"True");
    ASSERT_EQ(VariantChangeType(&digits, &flag, 0, VT_BSTR), S_OK);
    EXPECT_STREQ(digits.bstrVal, L"-1");

    KVTVariant nothing, none;
    nothing.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&none, &nothing, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, CopyRefusesABareReferenceAndCopiesText)
{
    KVTVariant bare, dest;
    bare.vt = VT_BYREF;
    EXPECT_EQ(VariantCopy(&dest, &bare), DISP_E_BADVARTYPE);
    EXPECT_EQ(dest.vt, VT_EMPTY);
    // Puts back a valid tag before the holder goes out of scope.
    bare.vt = VT_EMPTY;

    KVTVariant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(L"copy");
    ASSERT_EQ(VariantCopy(&dest, &source), S_OK);
    // Different pointers show that the text was duplicated, so each variant can free its own.
    EXPECT_NE(dest.bstrVal, source.bstrVal);
    EXPECT_STREQ(dest.bstrVal, L"copy");

    KVTVariant unknownTag;
    unknownTag.vt = 0x0FFF;
    EXPECT_EQ(VariantCopy(&dest, &unknownTag), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&unknownTag), DISP_E_BADVARTYPE);
    // VariantClear has just refused this tag, so it is reset by hand before the holder ends.
    unknownTag.vt = VT_EMPTY;

    // Both keep their own value: the client-window handle form holds
    // 64 bits either way.
    KVTVariant wide, copy;
    wide.vt = VT_UI8;
    wide.ullVal = 0xFFFFFFFF00000001ull;
    ASSERT_EQ(VariantCopy(&copy, &wide), S_OK);
    EXPECT_EQ(copy.vt, VT_UI8);
    EXPECT_EQ(copy.ullVal, wide.ullVal);
}

TEST(Variant, CompareAcrossTypes)
{
    // Compared as raw 64-bit patterns, -1 and the largest unsigned value would be equal; the sign
    // has to count.
    VARIANT a = ofI4(-1), b;
    VariantInit(&b);
    b.vt = VT_UI8;
    b.ullVal = 0xFFFFFFFFFFFFFFFFull;
    EXPECT_EQ(VarCmp(&a, &b, 0, 0), VARCMP_LT);
    b.vt = VT_R8;
    b.dblVal = -1.0;
    EXPECT_EQ(VarCmp(&a, &b, 0, 0), VARCMP_EQ);
    b.vt = VT_NULL;
    EXPECT_EQ(VarCmp(&a, &b, 0, 0), VARCMP_NULL);

    KVTVariant x, y;
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(L"OPEN");
    y.vt = VT_BSTR;
    y.bstrVal = SysAllocString(L"open");
    EXPECT_EQ(VarCmp(&x, &y, 0, 0), VARCMP_LT);
    EXPECT_EQ(VarCmp(&a, &x, 0, 0), VARCMP_LT) << "numbers come before text";
}

TEST(SafeArray, BoundsLocksAndOwnedElements)
{
    // Lower bound 1 and 3 elements make 1 to 3 the valid indexes; 0 and 4 below are the nearest
    // misses.
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 3);
    ASSERT_NE(array, nullptr);
    LONG index = 2;
    KVTBstr name(L"two");
    // For a BSTR array the string itself is passed, not its address. The array stores a copy, so
    // name keeps its own.
    ASSERT_EQ(SafeArrayPutElement(array, &index, name.get()), S_OK);
    BSTR back = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &back), S_OK);
    EXPECT_STREQ(back, L"two");
    EXPECT_NE(back, name.get());
    SysFreeString(back);

    index = 0;
    EXPECT_EQ(SafeArrayPutElement(array, &index, name.get()), DISP_E_BADINDEX);
    index = 4;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &back), DISP_E_BADINDEX);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);

    void* data = nullptr;
    // Takes a lock that blocks both destroying and resizing until SafeArrayUnaccessData drops it.
    // The extra unlock afterwards finds no lock left.
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND bigger{5, 1};
    EXPECT_EQ(SafeArrayRedim(array, &bigger), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);

    KVTVariant holder, copy;
    holder.vt = VT_ARRAY | VT_BSTR;
    // From here the array must not be destroyed by hand as well.
    holder.parray = array; // the variant owns it now
    ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
    ASSERT_NE(copy.parray, array);
    index = 2;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &back), S_OK);
    EXPECT_STREQ(back, L"two");
    SysFreeString(back);

    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 0x7FFFFFFF), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_DECIMAL, 0, 1), nullptr);
}

TEST(Bstr, LengthsAndEmbeddedZeros)
{
    KVTBstr a;
    a.attach(SysAllocStringLen(L"a\0b", 3));
    EXPECT_EQ(SysStringLen(a), 3u);
    EXPECT_EQ(SysStringByteLen(a), 6u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    BSTR b = SysAllocString(L"x");
    // Frees the old string and stores a new pointer in b, so an earlier copy of b would dangle.
    ASSERT_TRUE(SysReAllocString(&b, L"longer"));
    EXPECT_STREQ(b, L"longer");
    SysFreeString(b);
}

TEST(Variant, DatesToAndFromText)
{
    // The whole part counts days from 30 December 1899 and the fraction is the time of day,
    // counted forward even for negative dates: -1.25 is the day before, at 6 in the morning.
    // Midnight leaves out the time, and day 0 leaves out the date.
    struct Case {
        DATE date;
        const wchar_t* text;
    } cases[] = {
        {46088.0, L"3/7/2026"},
        {46088.62788194444, L"3/7/2026 3:04:09 PM"},
        {0.5, L"12:00:00 PM"},
        {-1.25, L"12/29/1899 6:00:00 AM"},
    };
    for (const Case& c : cases) {
        KVTVariant date, text, back;
        date.vt = VT_DATE;
        date.date = c.date;
        ASSERT_EQ(VariantChangeType(&text, &date, 0, VT_BSTR), S_OK);
        EXPECT_STREQ(text.bstrVal, c.text);
        ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_DATE), S_OK);
        // Text holds whole seconds, so the way back may differ by up to one second.
        EXPECT_NEAR(back.date, c.date, 1.0 / 86400);
    }
    for (const wchar_t* bad : {L"13/1/2026", L"2/30/2026", L"3/7", L"25:00", L"3/7/2026 x"}) {
        KVTVariant text, back;
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(bad);
        EXPECT_EQ(VariantChangeType(&back, &text, 0, VT_DATE), DISP_E_TYPEMISMATCH);
    }
    KVTVariant far, text;
    far.vt = VT_DATE;
    // A billion days is over two million years, far past the year 9999 where DATE ends.
    far.date = 1e9;
    EXPECT_EQ(VariantChangeType(&text, &far, 0, VT_BSTR), DISP_E_OVERFLOW);
}
