/*
 * Exercises KVTString, from its storage and comparison to its static converters for UTF-8, Base64,
 * XML and numbers, largely through tables of rows run by one loop. A string holds no text, wide
 * text or fixed ASCII text, and the text lives either inside the object or on the heap; the tests
 * tell these homes apart by comparing the address of the text with the object's own bytes. The
 * encoders are first called without a buffer to measure, then with one that just fits, then with
 * one too small, which has to throw. Where a size of wide text is given in bytes, it counts two a
 * unit, whatever the size of wchar_t.
 */
#include "kvtcore/String.h"

#include "kvtcore/Exception.h"
#include "kvtcore/HashKernel.h"
#include "tests/support/Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;

namespace {

// Shared by the operations that a narrow string refuses. The text is compared character by
// character, so a changed message in the string class fails these tests too.
const wchar_t* const kFixed = L"This method is not available for fixed ASCII strings.";

// Runs the action and passes only if it throws Failure, or a type derived from it, with exactly
// this message and the string class's file name. The handler for Failure has to stand before the
// one for KVTException, which would otherwise catch it first. An exception outside that family is
// not caught here and reaches the test framework.
template <typename Failure, typename Action>
void expectFailure(Action&& action, const wchar_t* message)
{
    try {
        action();
        ADD_FAILURE() << "no exception raised";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.message(), message);
        EXPECT_STREQ(e.file(), L"kvtcore/ansi/String");
    } catch (const KVTException&) {
        ADD_FAILURE() << "wrong exception type";
    }
}

// Text units are built from explicit UTF-16 values, so tests do not depend
// on how the compiler encodes wide literals.
std::wstring units(std::initializer_list<unsigned> list)
{
    // Values above 0xFFFF, such as the 0x1F600 used further down, stay whole only where wchar_t
    // has more than 16 bits; the rows with such units rely on that.
    std::wstring text;
    for (unsigned u : list)
        text += static_cast<wchar_t>(u);
    return text;
}

// Copies by unitCount(), not up to the first zero, so embedded zeros take part in the comparison.
// A null home and an empty text both come back as an empty wstring; tests that must tell them
// apart look at home() instead. A narrow string cannot be passed, since the conversion throws for
// it.
std::wstring wideText(const KVTString& s)
{
    const wchar_t* p = s;
    return p ? std::wstring(p, s.unitCount()) : std::wstring();
}

// Tells whether p points into the bytes of the string object itself, which is what "inline" means
// in these tests. A null pointer gives false, so a false result alone does not prove a heap
// buffer.
bool isInline(const KVTString& s, const void* p)
{
    const auto* begin = reinterpret_cast<const char*>(&s);
    const auto* at = static_cast<const char*>(p);
    return at >= begin && at < begin + sizeof(KVTString);
}

// Gives the address of the wide text through the implicit conversion, without copying. Null means
// that the string holds no text. Storing into the string may move the text, so a pointer kept from
// before is good only for comparing addresses.
const wchar_t* home(const KVTString& s) { return s; }

// Takes ownership of the string that BuildFixedASCIIString returns, so a test can let it go out of
// scope.
std::unique_ptr<KVTString> fixed(const char* text) { return std::unique_ptr<KVTString>(KVTString::BuildFixedASCIIString(text)); }

// Builds a byte string from numbers, so that zero bytes are kept and no hex escape runs into a
// letter after it, as 'a' after \x80 would.
std::string bytes(std::initializer_list<unsigned> list)
{
    std::string out;
    for (unsigned b : list)
        out += static_cast<char>(b);
    return out;
}

} // namespace

// ------------------------------------------------------------------ storage

TEST(String, EmptyStates)
{
    KVTString d;
    EXPECT_EQ(d.unitCount(), 0u);
    EXPECT_EQ(home(d), nullptr);
    // The string without text equals a null pointer but not the literal L"": for comparison with
    // raw text, null and empty are two different things.
    EXPECT_TRUE(d == static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(d != L"");
    EXPECT_TRUE(d == KVTString());
    EXPECT_FALSE(d.isFixedASCII());
    EXPECT_EQ(d.asciiText(), nullptr);

    // Null and empty input, narrow or wide, all end in the same state without text. The loop
    // variable is a copy of each list element, so copying that state is covered as well.
    for (KVTString s : {KVTString(static_cast<const char*>(nullptr)), KVTString(""),
                        KVTString(static_cast<const wchar_t*>(nullptr)), KVTString(L"")}) {
        EXPECT_EQ(s.unitCount(), 0u);
        EXPECT_EQ(home(s), nullptr);
    }

    KVTString s(L"abc");
    // A count of zero wins over the text behind the pointer: nothing of "x" is read, and the old
    // "abc" is dropped down to a null home.
    s.assign(static_cast<const char*>("x"), 0);
    EXPECT_EQ(home(s), nullptr);
    s = L"abc";
    s = KVTString();
    EXPECT_EQ(home(s), nullptr);
}

TEST(String, InlineUpToFifteenUnitsThenHeap)
{
    // These lengths lie on both sides of the inline limit: fifteen wide units stay in the object,
    // sixteen go to the heap.
    const std::wstring fifteen(15, L'x'), sixteen(16, L'y');
    KVTString a(fifteen.c_str());
    EXPECT_TRUE(isInline(a, home(a)));
    EXPECT_EQ(wideText(a), fifteen);

    KVTString b(sixteen.c_str());
    const wchar_t* heap = home(b);
    EXPECT_FALSE(isInline(b, heap));
    EXPECT_EQ(wideText(b), sixteen);

    // The heap stays the home, in the same buffer, once it exists.
    b.assign(L"abc");
    EXPECT_EQ(home(b), heap);
    EXPECT_EQ(wideText(b), L"abc");
    // Capacity 17: twelve more units are appended in place; the thirteenth
    // stores the text again, still in that buffer; the fourteenth needs a
    // new one.
    b.append(std::wstring(12, L'z').c_str());
    EXPECT_EQ(home(b), heap);
    EXPECT_EQ(b.unitCount(), 15u);
    b.append(L"!");
    EXPECT_EQ(home(b), heap);
    // This makes 3 + 12 + 1 + 1 = 17 units, and with the terminator 18 places are needed, one more
    // than the capacity of 17.
    b.append(L"?");
    EXPECT_NE(home(b), heap);
    EXPECT_EQ(wideText(b), L"abc" + std::wstring(12, L'z') + L"!?");

    // Only emptying brings the inline buffer back.
    b.destroy();
    b.assign(L"ab");
    EXPECT_TRUE(isInline(b, home(b)));
}

TEST(String, HeapBufferReuseStopsAtSixtyFiveUnits)
{
    struct Case { std::size_t first; bool reused; };
    // Storing the short "abc" keeps a buffer of capacity 64 (63 units and the terminator) but
    // gives up one of capacity 65 or 70. A long text thus does not pin its large buffer once a
    // short one replaces it.
    for (Case c : {Case{63, true}, Case{64, false}, Case{69, false}}) {
        KVTString s(std::wstring(c.first, L'q').c_str()); // capacity first + 1
        const wchar_t* old = home(s);
        s.assign(L"abc");
        EXPECT_EQ(home(s) == old, c.reused) << c.first;
        EXPECT_EQ(wideText(s), L"abc");
    }
    // A replaced buffer is sized exactly: four units no longer fit in it.
    KVTString s(std::wstring(69, L'q').c_str());
    s.assign(L"abc");
    const wchar_t* exact = home(s);
    s.assign(L"abcd");
    EXPECT_NE(home(s), exact);
    EXPECT_EQ(wideText(s), L"abcd");
}

TEST(String, Utf8ConstructionAndAssignment)
{
    // Six bytes give three units: 'h' stays as it is, C3 A9 becomes 0xE9 and E2 82 AC becomes
    // 0x20AC.
    KVTString s("h\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(wideText(s), units({'h', 0xE9, 0x20AC}));
    // With an explicit count the zero byte is text like any other; without one, the text ends at
    // the first zero.
    s.assign("a\0b", 3);
    EXPECT_EQ(s.unitCount(), 3u);
    EXPECT_EQ(wideText(s), units({'a', 0, 'b'}));
    s.assign("\xF0\x9F\x98\x80");
    EXPECT_EQ(wideText(s), units({0xD83D, 0xDE00}));
    // Thirty ASCII bytes decode to thirty units: that is heap text.
    KVTString longer(std::string(30, 'a').c_str());
    EXPECT_FALSE(isInline(longer, home(longer)));
    // byteCount() counts two bytes for each wide unit, so thirty units give 60. For a narrow
    // string it equals the number of characters.
    EXPECT_EQ(longer.byteCount(), 60u);
}

// UTF-8 short enough for the inline room decodes straight into it; what it
// leaves is the same as any other store.
TEST(String, Utf8StoresByTheUnitsTheyDecodeTo)
{
    // The field inlined tells where the text goes when the string has no heap buffer yet. It
    // follows the number of units, not of bytes: fourteen letters and C3 A9 are sixteen bytes but
    // fifteen units, and so still fit inline.
    struct Case { const char* what; std::string in; std::wstring out; bool inlined; };
    const Case cases[] = {
        {"fifteen ASCII bytes", std::string(15, 'a'), std::wstring(15, L'a'), true},
        {"sixteen ASCII bytes", std::string(16, 'b'), std::wstring(16, L'b'), false},
        {"fifteen bytes, fourteen units", std::string(13, 'c') + "\xC3\xA9", std::wstring(13, L'c') + L"\u00e9", true},
        {"sixteen bytes, fifteen units", std::string(14, 'd') + "\xC3\xA9", std::wstring(14, L'd') + L"\u00e9", true},
        {"a pair", "id-\xF0\x9F\x98\x80", units({'i', 'd', '-', 0xD83D, 0xDE00}), true},
        {"a cut sequence", "ab\xE2\x82", units({'a', 'b', 0xFFFD}), true},
        {"an embedded zero", std::string("ab\0cd", 5), units({'a', 'b', 0, 'c', 'd'}), true},
        {"nine ASCII, one beyond, eight ASCII", "abcdefghi\xC3\xA9jklmnopq",
         L"abcdefghi\u00e9jklmnopq", false},
        {"thirty ASCII bytes", std::string(30, 'e'), std::wstring(30, L'e'), false},
        {"twenty-nine ASCII bytes and one beyond", std::string(29, 'f') + "\xC3\xA9",
         std::wstring(29, L'f') + L"\u00e9", false},
    };
    // Forty units go to the heap with a capacity of 41. That holds the longest row of thirty units
    // and stays below the size at which a buffer is given up, so each row must find this buffer
    // reused.
    const std::wstring heapText(40, L'h');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row is stored over an empty string, over inline text and over heap text, since the
        // way taken depends on what the string already holds.
        for (const wchar_t* before : {L"", L"xxxxxxxxxxxxx", heapText.c_str()}) {
            KVTString s(before);
            // This compares addresses, not text, to recognise the row that starts on the heap. For
            // the other two rows heap stays null, and the expected home comes from the table.
            const wchar_t* const heap = before == heapText.c_str() ? home(s) : nullptr;
            s.assign(c.in.data(), c.in.size());
            EXPECT_EQ(wideText(s), c.out);
            // A heap buffer stays the home, reused while the text fits.
            EXPECT_EQ(isInline(s, home(s)), heap ? false : c.inlined);
            if (heap) {
                EXPECT_EQ(home(s), heap);
            }
            // The terminator has to follow the last unit even when the text has a zero in its
            // middle.
            EXPECT_EQ(home(s)[c.out.size()], 0);
            const KVTString wide(c.out.c_str());
            // The wide string is built from a pointer and so ends at the first zero: "ab\0cd"
            // would become "ab" there. Such a row cannot be compared this way and is checked only
            // through wideText() and its copy.
            if (c.out.find(L'\0') == std::wstring::npos) {
                EXPECT_TRUE(s == wide);
                EXPECT_EQ(s.hash(), wide.hash());
            }
            const KVTString copy(s);
            EXPECT_TRUE(copy == s);
            EXPECT_EQ(wideText(copy), c.out);
        }
    }
    // A narrow string stores the wide form of its own bytes, short or long.
    for (const char* text : {"abc", "twenty-two ASCII bytes"}) {
        std::unique_ptr<KVTString> narrow = fixed(text);
        // The source lies in the string's own storage, so it must be converted before that storage
        // is overwritten. The longer text also changes its home: 22 narrow characters fit inline,
        // while 22 wide units do not.
        narrow->assign(narrow->asciiText());
        EXPECT_FALSE(narrow->isFixedASCII());
        const std::string bytes(text);
        EXPECT_EQ(wideText(*narrow), std::wstring(bytes.begin(), bytes.end()));
    }
}

TEST(String, HashOfUnitsIsTheStringsHash)
{
    for (const std::wstring& w : {std::wstring(), std::wstring(L"a"), std::wstring(L"abc"), std::wstring(L"abcd"),
                                  std::wstring(L"object-00000001"), std::wstring(40, L'z'),
                                  units({'a', 0, 'b'}), units({0xD83D, 0xDE00, 0xFFFF})}) {
        // An empty row leaves the string without text, so this also checks that zero units at a
        // valid address hash like a string with a null home.
        KVTString s;
        if (!w.empty())
            s = KVTString(w.c_str());
        // The constructor above stops at the zero unit, so the text is stored again with a count.
        // The literal matches the single row that holds a zero; another such row would need its
        // own text here.
        if (w.find(L'\0') != std::wstring::npos)
            s.assign("a\0b", 3);
        EXPECT_EQ(KVTHashUnits(w.data(), w.size()), s.hash()) << w.size();
    }
}

// Wide units are hashed two a load; the same units held in bytes, in 16
// bits or in 64 (wide units cut to their 32 bits) hash alike, units wider
// than 16 bits and every length of a step and its rest included.
TEST(String, HashOfUnitsIsTheSameWhateverHoldsThem)
{
    const std::wstring texts[] = {L"object-00000001", L"abcdefghi", units({0x1F600, 'a', 0x10FFFF, 0xFFFF, 'b'})};
    // Each prefix of each text is hashed, from the empty one to the whole, so a partly filled last
    // step meets each possible rest.
    for (const std::wstring& text : texts)
        for (std::size_t n = 0; n <= text.size(); ++n) {
            const std::wstring w = text.substr(0, n);
            const std::vector<std::uint64_t> wide(w.begin(), w.end());
            const std::size_t hash = KVTHashUnitsOf(w.data(), n);
            EXPECT_EQ(KVTHashUnitsOf(wide.data(), n), hash) << n;
            // A narrower holder is tried only when no unit is cut by it. The third text begins
            // with 0x1F600, so just its empty prefix gets here; the ASCII texts pass this check
            // and the next one at each length.
            if (std::all_of(w.begin(), w.end(), [](wchar_t c) { return c <= 0xFFFF; })) {
                const std::u16string utf16(w.begin(), w.end());
                EXPECT_EQ(KVTHashUnitsOf(utf16.data(), n), hash) << n;
            }
            if (std::all_of(w.begin(), w.end(), [](wchar_t c) { return c <= 0x7F; })) {
                const std::string bytes(w.begin(), w.end());
                EXPECT_EQ(KVTHashUnitsOf(reinterpret_cast<const unsigned char*>(bytes.data()), n), hash) << n;
            }
        }
    // Units that trade places in a step give another hash.
    EXPECT_NE(KVTHashUnitsOf(L"abcd", 4), KVTHashUnitsOf(L"acbd", 4));
}

TEST(String, StoringFromItsOwnText)
{
    // The two lengths give 7 units, which are inline, and 42 units, which are on the heap, so that
    // both homes are read and written at once.
    for (std::size_t n : {5u, 40u}) {
        KVTString s(std::wstring(n, L'a').append(L"bc").c_str());
        // Source and target overlap, shifted by one unit: the text must come out whole with only
        // its first letter gone. A copy that overwrites units before reading them would show here.
        s.assign(home(s) + 1);
        EXPECT_EQ(wideText(s), std::wstring(n - 1, L'a') + L"bc");
        // Assigning a string to itself must not free or clear the text before it is copied; n + 1
        // units remain, 6 or 41.
        s = KVTTest::Itself(s);
        EXPECT_EQ(s.unitCount(), n + 1);
    }
}

TEST(String, CopyAndMoveKeepTextAndMode)
{
    KVTString wide(std::wstring(20, L'w').c_str());
    KVTString copy(wide);
    EXPECT_EQ(copy, wide);
    // A copy has a buffer of its own; with a shared one, both destructors would free the same
    // memory.
    EXPECT_NE(home(copy), home(wide));

    KVTString moved(std::move(copy));
    EXPECT_EQ(wideText(moved), std::wstring(20, L'w'));
    // The source is read after the move on purpose: it is left as a string without text, not in
    // some unknown state.
    EXPECT_EQ(home(copy), nullptr);

    auto narrow = fixed("narrow");
    KVTString narrowCopy(*narrow);
    EXPECT_TRUE(narrowCopy.isFixedASCII());
    EXPECT_STREQ(narrowCopy.asciiText(), "narrow");
    KVTString assigned;
    assigned = *narrow;
    // This holds only if the assignment took over the narrow mode too, since a wide and a narrow
    // string with the same letters are unequal.
    EXPECT_TRUE(assigned == *narrow);
}

// Inline text and the heap buffer share the string's room: every way from
// one home to the other keeps the text, and a buffer is owned by one string
// only (under ASan a shared or lost one shows).
TEST(String, InlineAndHeapShareTheirRoom)
{
    const std::wstring pair = units({0xD83D, 0xDE00});
    // Each row pairs a description with a check. The loop at the end runs them in turn and puts
    // the description into the trace, so a failure names its row.
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"inline text appended past fifteen units moves to the heap and stays there",
         [] {
             KVTString s(L"abc");
             s.append(std::wstring(20, L'd').c_str());
             EXPECT_FALSE(isInline(s, home(s)));
             EXPECT_EQ(wideText(s), L"abc" + std::wstring(20, L'd'));
             const wchar_t* heap = home(s);
             s.assign(L"x");
             EXPECT_EQ(home(s), heap);
             EXPECT_EQ(wideText(s), L"x");
             EXPECT_EQ(home(s)[1], L'\0');
         }},
        {"a surrogate pair appended at the inline limit",
         [&] {
             // The limit counts units, not characters: 14 units plus one character made of a pair
             // are 16, one too many for the inline room.
             KVTString s(std::wstring(14, L'p').c_str());
             EXPECT_TRUE(isInline(s, home(s)));
             s.append(pair.c_str());
             EXPECT_EQ(s.unitCount(), 16u);
             EXPECT_FALSE(isInline(s, home(s)));
             EXPECT_EQ(wideText(s), std::wstring(14, L'p') + pair);
         }},
        {"moves of inline and heap text, both ways",
         [] {
             KVTString small(L"small"), large(std::wstring(30, L'L').c_str());
             const wchar_t* buffer = home(large);
             // A heap text moves by handing over its buffer, so the address stays the same. An
             // inline text has to be copied, because its address belongs to the source object.
             KVTString a(std::move(small)), b(std::move(large));
             EXPECT_EQ(home(small), nullptr);
             EXPECT_EQ(home(large), nullptr);
             EXPECT_TRUE(isInline(a, home(a)));
             EXPECT_EQ(home(b), buffer);
             a = std::move(b);
             EXPECT_EQ(home(a), buffer);
             EXPECT_EQ(wideText(a), std::wstring(30, L'L'));
             b = KVTString(L"back");
             // Moving inline text onto a string with a heap buffer makes the target inline. This
             // differs from assign(), which keeps a small enough heap buffer as the home even for
             // short text.
             a = std::move(b);
             EXPECT_TRUE(isInline(a, home(a)));
             EXPECT_EQ(wideText(a), L"back");
         }},
        {"copies outlive their source",
         [] {
             // The sources are allocated separately so that they can be destroyed before the
             // copies are read; a copy still pointing into its source would then read freed
             // memory.
             auto source = std::make_unique<KVTString>(std::wstring(40, L's').c_str());
             auto inlineSource = std::make_unique<KVTString>(L"short");
             KVTString copy(*source), inlineCopy(*inlineSource);
             source.reset();
             inlineSource.reset();
             EXPECT_EQ(wideText(copy), std::wstring(40, L's'));
             EXPECT_EQ(wideText(inlineCopy), L"short");
         }},
        {"an embedded zero is stored like any unit",
         [] {
             KVTString s;
             s.assign("ab\0cd", 5);
             KVTString copy(s);
             EXPECT_EQ(copy.unitCount(), s.unitCount());
             EXPECT_TRUE(copy == s);
         }},
        {"narrow text replaced by wide text, inline and on the heap",
         [] {
             // Thirty narrow characters are the most that stay inline. The wide text that replaces
             // them may have fifteen units in the same room, and the mode has to change along with
             // it.
             KVTString s(*fixed(std::string(30, 'n').c_str()));
             EXPECT_TRUE(isInline(s, s.asciiText()));
             s.assign(std::wstring(15, L'w').c_str());
             EXPECT_FALSE(s.isFixedASCII());
             EXPECT_TRUE(isInline(s, home(s)));
             EXPECT_EQ(wideText(s), std::wstring(15, L'w'));
             // One more character puts the narrow text on the heap, and the string keeps a heap
             // home even for the three wide units stored next.
             KVTString t(*fixed(std::string(31, 'n').c_str()));
             EXPECT_FALSE(isInline(t, t.asciiText()));
             t.assign(L"abc");
             EXPECT_FALSE(isInline(t, home(t)));
             EXPECT_EQ(wideText(t), L"abc");
         }},
        {"a destroyed heap string is inline again",
         [] {
             KVTString s(std::wstring(50, L'h').c_str());
             s.destroy();
             EXPECT_EQ(home(s), nullptr);
             s.assign(L"again");
             EXPECT_TRUE(isInline(s, home(s)));
             EXPECT_EQ(wideText(s), L"again");
         }},
    };
    for (const auto& [what, check] : rows) {
        SCOPED_TRACE(what);
        check();
    }
}

// -------------------------------------------------------------- fixed ASCII

TEST(String, FixedAsciiStorage)
{
    // Narrow text has twice the inline limit of wide text: 30 characters stay in the object and 31
    // do not.
    struct Case { std::size_t length; bool inlineHome; };
    for (Case c : {Case{1, true}, Case{30, true}, Case{31, false}, Case{200, false}}) {
        const std::string t(c.length, 'k');
        auto s = fixed(t.c_str());
        EXPECT_TRUE(s->isFixedASCII());
        EXPECT_EQ(s->unitCount(), c.length);
        EXPECT_EQ(s->byteCount(), c.length);
        EXPECT_EQ(std::string(s->asciiText()), t);
        EXPECT_EQ(isInline(*s, s->asciiText()), c.inlineHome) << c.length;
    }
    // Narrow empty text is a real empty string with an address, and the mode is kept, whereas
    // empty wide input leaves a null home and no mode.
    EXPECT_STREQ(fixed("")->asciiText(), "");
    EXPECT_TRUE(fixed("")->isFixedASCII());
    // Bytes are kept unconverted.
    EXPECT_STREQ(fixed("\xE9t\xE9")->asciiText(), "\xE9t\xE9");
}

TEST(String, FixedAsciiRefusesWideOperations)
{
    auto s = fixed("abc");
    KVTString wide(L"abc");
    // The conversion hands out a pointer to wide units, and narrow storage has none to point at,
    // so it throws instead of converting behind the caller's back.
    expectFailure<KVTNotImplementedException>([&] { (void)static_cast<const wchar_t*>(*s); }, kFixed);
    expectFailure<KVTNotImplementedException>([&] { s->append(L"x"); }, kFixed);
    expectFailure<KVTNotImplementedException>([&] { s->append("x"); }, kFixed);
    // Mixing is refused from this side as well, and the check after the list shows that the
    // refused append left the wide string as it was.
    expectFailure<KVTNotImplementedException>([&] { wide.append(*s); }, kFixed);
    expectFailure<KVTNotImplementedException>([&] { s->substring(0); }, kFixed);
    expectFailure<KVTNotImplementedException>([&] { s->find(L'a'); }, kFixed);
    expectFailure<KVTNotImplementedException>([&] { (void)(wide < *s); }, kFixed);
    EXPECT_EQ(wideText(wide), L"abc");

    char out[8];
    // The filler shows how far the call writes: two bytes are asked for, so the third must still
    // be '#'. A narrow string cuts its text to the given size without throwing, while a wide one
    // throws when the buffer is too small.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(s->getUTF8(out, 2), 2u); // no terminator in fixed-ASCII form
    EXPECT_EQ(std::string(out, 3), "ab#");
    // This form allocates the buffer and adds a terminator that is not counted in the result. The
    // caller owns the buffer and frees it with delete[].
    char* all = nullptr;
    EXPECT_EQ(s->getUTF8(&all), 3u);
    EXPECT_STREQ(all, "abc");
    delete[] all;

    // Storing wide text leaves the narrow mode.
    s->assign(L"wide");
    EXPECT_FALSE(s->isFixedASCII());
    EXPECT_EQ(wideText(*s), L"wide");
}

// --------------------------------------------------------------- comparison

TEST(String, Equality)
{
    KVTString empty, abc(L"abc"), abd(L"abd"), ab(L"ab");
    auto fixedAbc = fixed("abc"), fixedAbc2 = fixed("abc"), fixedEmpty = fixed("");
    EXPECT_TRUE(abc == KVTString(L"abc"));
    EXPECT_FALSE(abc == abd);
    EXPECT_FALSE(abc == ab);
    // Equality compares the mode before the letters matter: the same three letters in narrow and
    // in wide form are different strings.
    EXPECT_FALSE(abc == *fixedAbc);
    EXPECT_TRUE(*fixedAbc == *fixedAbc2);
    EXPECT_TRUE(empty == *fixedEmpty); // length 0 is empty whatever the mode
    EXPECT_TRUE(abc != abd);

    EXPECT_TRUE(abc == L"abc");
    EXPECT_FALSE(abc == L"ab");
    EXPECT_FALSE(abc == L"abcd");
    EXPECT_FALSE(abc == static_cast<const wchar_t*>(nullptr));
    EXPECT_FALSE(*fixedAbc == L"abc");
    EXPECT_FALSE(empty == L"");
    // The texts agree up to the zero inside the string, so the comparison must also notice that
    // two more units follow there.
    KVTString embedded;
    embedded.assign("a\0b", 3);
    EXPECT_FALSE(embedded == L"a");
}

TEST(String, Ordering)
{
    KVTString empty, a(L"a"), ab(L"ab"), b(L"b");
    // Units compare as unsigned values. Read as signed 16-bit numbers, 0xFF00 would be -256 and
    // sort before 0x0100.
    KVTString high(units({0xFF00}).c_str()), low(units({0x0100}).c_str());
    struct Case { const KVTString* x; const KVTString* y; bool less; bool greater; };
    const Case cases[] = {
        {&empty, &a, true, false}, {&a, &empty, false, true}, {&empty, &empty, false, false},
        {&a, &ab, true, false},    {&ab, &b, true, false},    {&b, &ab, false, true},
        {&a, &a, false, false},    {&low, &high, true, false},
    };
    for (const Case& c : cases) {
        // Both operators are checked for each pair, so equal strings must answer false twice, and
        // a text sorts after its own prefix.
        EXPECT_EQ(*c.x < *c.y, c.less) << wideText(*c.x) << " < " << wideText(*c.y);
        EXPECT_EQ(*c.x > *c.y, c.greater) << wideText(*c.x) << " > " << wideText(*c.y);
    }
    auto narrow = fixed("zzz");
    // A narrow string on the left answers false to both operators, while one on the right of a
    // wide string throws, as FixedAsciiRefusesWideOperations checks.
    EXPECT_FALSE(*narrow < a);
    EXPECT_FALSE(*narrow > a);
}

// ------------------------------------------------------ search and slicing

TEST(String, FindCharacter)
{
    // In a reverse search the offset counts from the end. In "abcabc" with offset 2 the last two
    // units are skipped, "abca" is left, and its last 'b' is at 1. The result is an index from the
    // start of the text in both directions.
    struct Case { const wchar_t* text; wchar_t c; int offset; bool reverse; int expected; };
    const Case cases[] = {
        {L"abcabc", L'b', 0, true, 4},   {L"abcabc", L'b', 2, true, 1},  {L"abcabc", L'b', 0, false, 1},
        {L"abcabc", L'b', 2, false, 4},  {L"abcabc", L'z', 0, false, -1}, {L"abcabc", L'a', 5, true, 0},
        {L"abcabc", L'a', 6, false, -1}, {L"abcabc", L'a', 6, true, -1},  {L"", L'a', 0, false, -1},
        {nullptr, L'a', 0, false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVTString::Find(c.text, c.c, c.offset, c.reverse), c.expected)
            << (c.text ? c.text : L"(null)") << " " << c.offset << " " << c.reverse;
    // An offset at or past the end is merely "not found" and gives -1, but a negative one is an
    // error of the caller.
    expectFailure<KVTInvalidArgumentException>([] { KVTString::Find(L"abc", L'a', -1, false); },
                                               L"iOffset must be greater than or equal to zero.");
    EXPECT_EQ(KVTString(L"xyz").find(L'z'), 2);
}

TEST(String, FindSubstring)
{
    struct Case { const wchar_t* text; const wchar_t* sub; int offset; bool reverse; int expected; };
    // An empty or null search text is not found anywhere, rather than matching at the offset. With
    // offset 2 the forward search starts inside "abcabc" and still answers 4, an index into the
    // whole text.
    const Case cases[] = {
        {L"abcabc", L"bc", 0, false, 1}, {L"abcabc", L"bc", 2, false, 4}, {L"abcabc", L"bc", 0, true, 4},
        {L"abcabc", L"bc", 2, true, 1},  {L"abcabc", L"cb", 0, false, -1}, {L"abcab", L"abc", 0, false, 0},
        {L"aab", L"ab", 0, false, 1},    {L"abc", L"abcd", 0, false, -1},  {L"abc", L"", 0, false, -1},
        {nullptr, L"a", 0, false, -1},   {L"abc", nullptr, 0, false, -1},
        // The rightmost candidate has no room, one further left matches.
        {L"abca", L"ab", 0, true, 0},    {L"xabxa", L"xab", 0, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVTString::Find(c.text, c.sub, c.offset, c.reverse), c.expected)
            << (c.text ? c.text : L"(null)") << " / " << (c.sub ? c.sub : L"(null)") << " " << c.reverse;
    expectFailure<KVTInvalidArgumentException>([] { KVTString(L"abc").find(L"b", -2); },
                                               L"iOffset must be greater than or equal to zero.");
    EXPECT_EQ(KVTString().find(L"a"), -1);
}

TEST(String, Substring)
{
    KVTString abcd(L"abcd");
    EXPECT_EQ(wideText(abcd.substring(2)), L"cd");
    // The count is only an upper limit: 100 is cut to the three units after the start, and the
    // huge count further down to one.
    EXPECT_EQ(wideText(abcd.substring(1, 100)), L"bcd");
    EXPECT_EQ(wideText(abcd.substring(1, 2)), L"bc");
    EXPECT_EQ(wideText(abcd.substring(3, KVTString::All - 1)), L"d");
    // A count of zero is allowed and gives a string without text, but a start equal to the length
    // is refused below. For the empty string this makes even a start of 0 invalid.
    EXPECT_EQ(home(abcd.substring(1, 0)), nullptr);
    for (std::size_t start : {std::size_t(4), std::size_t(5), KVTString::All})
        expectFailure<KVTInvalidArgumentException>([&] { abcd.substring(start); }, L"Invalid starting position");
    expectFailure<KVTInvalidArgumentException>([] { KVTString().substring(0); }, L"Invalid starting position");

    KVTString embedded;
    embedded.assign("ab\0cd", 5);
    EXPECT_EQ(wideText(embedded.substring(1)), L"b"); // the zero unit ends the copy
}

TEST(String, Append)
{
    KVTString s;
    s.append(L"ab");
    EXPECT_EQ(wideText(s), L"ab");
    const wchar_t* inl = home(s);
    // The bytes are decoded before they are added: three bytes give two units, and the four units
    // still fit in the same inline room.
    s.append("c\xC3\xA9");
    EXPECT_EQ(home(s), inl);
    EXPECT_EQ(wideText(s), units({'a', 'b', 'c', 0xE9}));
    // Null and empty sources, in each of the accepted types, add nothing and do not throw.
    s.append(static_cast<const wchar_t*>(nullptr));
    s.append(static_cast<const char*>(nullptr));
    s.append(KVTString());
    s.append(L"");
    EXPECT_EQ(s.unitCount(), 4u);

    // Inline appends go up to 14 units in place; at 15 the text is stored
    // again, still inline; at 16 it moves to the heap.
    KVTString t(std::wstring(14, L'x').c_str());
    t.append(L"y");
    EXPECT_TRUE(isInline(t, home(t)));
    EXPECT_EQ(t.unitCount(), 15u);
    t.append(L"z");
    EXPECT_FALSE(isInline(t, home(t)));
    EXPECT_EQ(wideText(t), std::wstring(14, L'x') + L"yz");

    KVTString self(L"ab");
    // The source is the string itself, so the number of units to add must be settled before the
    // text grows. Read up to a terminator that is being overwritten, the copy would not end where
    // it should.
    self.append(self);
    EXPECT_EQ(wideText(self), L"abab");
    self.append(home(self) + 2);
    EXPECT_EQ(wideText(self), L"ababab");
    // Eighty units do not fit in the buffer of the first forty, so a new one is needed while the
    // old one is still the source; it must not be freed before it is copied.
    KVTString big(std::wstring(40, L'b').c_str());
    big.append(big);
    EXPECT_EQ(wideText(big), std::wstring(80, L'b'));
}

// ------------------------------------------------------------------ getUTF8

TEST(String, GetUtf8)
{
    // The characters take 1, 2, 3 and 4 bytes in UTF-8, ten in all, and the last one is a pair of
    // units.
    KVTString s(units({'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}).c_str());
    const std::string expected = bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80});
    char buffer[32];
    EXPECT_EQ(s.getUTF8(buffer, sizeof buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    // Eleven bytes are just enough for ten bytes of text and the terminator. The terminator needs
    // room but is not part of the returned count, so a buffer of ten throws.
    EXPECT_EQ(s.getUTF8(buffer, expected.size() + 1), expected.size());
    expectFailure<KVTOverflowException>([&] { s.getUTF8(buffer, expected.size()); }, L"Buffer too small");

    char* owned = nullptr;
    EXPECT_EQ(s.getUTF8(&owned), expected.size());
    EXPECT_EQ(std::string(owned), expected);
    delete[] owned;

    KVTString empty;
    // An empty string needs no buffer, so null with size 0 is accepted and gives 0. With text to
    // write, a null pointer or a zero size is an invalid argument instead.
    EXPECT_EQ(empty.getUTF8(nullptr, 0), 0u);
    expectFailure<KVTInvalidArgumentException>([&] { s.getUTF8(nullptr, 10); }, L"No output buffer provided");
    expectFailure<KVTInvalidArgumentException>([&] { s.getUTF8(buffer, 0); }, L"No output buffer provided");
    expectFailure<KVTInvalidArgumentException>([&] { s.getUTF8(static_cast<char**>(nullptr)); },
                                               L"No output buffer provided");
}

// Short ASCII takes a road of its own to UTF-8: every ASCII unit, lengths
// about its limit, and one unit beyond ASCII anywhere give the encoder's bytes.
TEST(String, ToUtf8OfAsciiAndNearlyAscii)
{
    for (const std::size_t length : {1u, 8u, 127u, 128u, 129u, 255u, 256u, 257u, 300u})
        for (const std::size_t odd : {std::size_t{0}, std::size_t{1}, length / 2 + 1, length}) {
            std::wstring text;
            std::string ascii;
            for (std::size_t i = 0; i < length; ++i) {
                // The units run from 1 to 0x7F and then begin again. Zero is left out because the
                // string is built from a pointer and would end there.
                const wchar_t unit = static_cast<wchar_t>(1 + i % 0x7F);
                text += unit;
                ascii += static_cast<char>(unit);
            }
            if (odd > 0)
                text[odd - 1] = length % 2 ? 0xE9 : 0xD800; // beyond ASCII, or a lone surrogate half
            const KVTString s(text.c_str());
            char* owned = nullptr;
            const std::size_t count = s.getUTF8(&owned);
            const std::string encoded(owned, count);
            delete[] owned;
            SCOPED_TRACE(testing::Message() << "length " << length << ", odd unit at " << odd);
            const std::string utf8 = KVTStringToUTF8(s);
            EXPECT_EQ(utf8, encoded);
            if (odd == 0)
                EXPECT_EQ(utf8, ascii);
            else
                EXPECT_NE(utf8, ascii);
        }
}

// -------------------------------------------------------------------- UTF-8

TEST(StringCodec, EncodeUtf8)
{
    // A unit that is no valid character, be it a lone surrogate half or one above 0xFFFF, becomes
    // U+FFFD, which is EF BF BD. A pair is joined first: D83D DE00 gives U+1F600 and so F0 9F 98
    // 80. A zero unit ends the text, even with input left.
    struct Case { std::wstring in; std::string out; };
    const Case cases[] = {
        {units({'A'}), "A"},
        {units({0x7F}), bytes({0x7F})},
        {units({0x80}), bytes({0xC2, 0x80})},
        {units({0xE9}), bytes({0xC3, 0xA9})},
        {units({0x7FF}), bytes({0xDF, 0xBF})},
        {units({0x800}), bytes({0xE0, 0xA0, 0x80})},
        {units({0x20AC}), bytes({0xE2, 0x82, 0xAC})},
        {units({0xFFFF}), bytes({0xEF, 0xBF, 0xBF})},
        {units({0xFDD0, 0xFFFE}), bytes({0xEF, 0xB7, 0x90, 0xEF, 0xBF, 0xBE})},
        {units({0xD83F, 0xDFFE}), bytes({0xF0, 0x9F, 0xBF, 0xBE})},
        {units({0xD800, 0xDC00}), bytes({0xF0, 0x90, 0x80, 0x80})},
        {units({0xD83D, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80})},
        {units({0xDBFF, 0xDFFF}), bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {units({0xD800, 'A'}), bytes({0xEF, 0xBF, 0xBD, 'A'})},
        {units({0xDC00}), bytes({0xEF, 0xBF, 0xBD})},
        {units({0xDE00, 0xD83D}), bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD})},
        {units({0x1F600}), bytes({0xEF, 0xBF, 0xBD})},
        {units({'a', 0, 'b'}), "a"},
    };
    for (const Case& c : cases) {
        const std::size_t inBytes = c.in.size() * 2;
        // Null with size 0 only measures. The result leaves out the terminator, so the buffer for
        // the real call is one byte longer.
        EXPECT_EQ(KVTString::EncodeUTF8(c.in.data(), inBytes, nullptr, 0), c.out.size());
        std::vector<char> out(c.out.size() + 1, '#');
        EXPECT_EQ(KVTString::EncodeUTF8(c.in.data(), inBytes, out.data(), out.size()), c.out.size());
        EXPECT_EQ(std::string(out.data()), c.out);
        if (!c.out.empty())
            expectFailure<KVTOverflowException>(
                [&] { KVTString::EncodeUTF8(c.in.data(), inBytes, out.data(), out.size() - 1); }, L"Buffer too small");
    }
    // The byte count bounds the input; a pair cut by it is a lone surrogate.
    const std::wstring pair = units({'x', 0xD83D, 0xDE00});
    char out[8];
    // Three bytes hold one whole unit and half of the next; the half is ignored and only 'x' is
    // written. With four bytes the first half of the pair comes in alone and takes three bytes as
    // U+FFFD, giving 4.
    EXPECT_EQ(KVTString::EncodeUTF8(pair.data(), 3, out, sizeof out), 1u);
    EXPECT_EQ(KVTString::EncodeUTF8(pair.data(), 4, out, sizeof out), 4u);
    EXPECT_EQ(std::string(out), bytes({'x', 0xEF, 0xBF, 0xBD}));
    // One input byte is no whole unit, so nothing but the terminator is written, and a buffer of
    // one byte is enough for it.
    EXPECT_EQ(KVTString::EncodeUTF8(pair.data(), 1, out, 1), 0u);
    EXPECT_EQ(out[0], 0);
    expectFailure<KVTOverflowException>([&] { KVTString::EncodeUTF8(pair.data(), 6, out, 0); }, L"Buffer too small");
}

TEST(StringCodec, DecodeUtf8)
{
    struct Case { std::string in; std::wstring out; };
    // The number of U+FFFD depends on how far a sequence can begin well: E2 82 is a proper start,
    // so both bytes give one. After ED the byte A0 is not allowed, so ED, A0 and 80 give one each,
    // unless the three bytes are the first half of an encoded pair.
    const Case cases[] = {
        {"Az", units({'A', 'z'})},
        {bytes({0xC3, 0xA9}), units({0xE9})},
        {bytes({0xE2, 0x82, 0xAC}), units({0x20AC})},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), units({0xD83D, 0xDE00})},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), units({0xDBFF, 0xDFFF})},
        {bytes({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}), units({0xD800, 0xDC00})},
        // What is not well-formed never reads as another character: one
        // U+FFFD for each longest start of a sequence. A stray continuation
        // byte, once read as a two-byte lead (80 41 gave U+0001):
        {bytes({0x80, 0x41}), units({0xFFFD, 'A'})},
        // overlong forms of '/' and of U+0000:
        {bytes({0xC0, 0xAF}), units({0xFFFD, 0xFFFD})},
        {bytes({0xE0, 0x80, 0xAF}), units({0xFFFD, 0xFFFD, 0xFFFD})},
        {bytes({0xC0, 0x80, 'a'}), units({0xFFFD, 0xFFFD, 'a'})},
        {bytes({0xF0, 0x80, 0x80, 0xAF}), units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        // lone encoded surrogates (a pair of them still decodes, above):
        {bytes({0xED, 0xA0, 0x80, 'a'}), units({0xFFFD, 0xFFFD, 0xFFFD, 'a'})},
        {bytes({0xED, 0xB0, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD})},
        {bytes({0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        {bytes({0xED, 0x9F, 0xBF}), units({0xD7FF})},
        // beyond U+10FFFF and five-byte forms:
        {bytes({0xF4, 0x90, 0x80, 0x80, 'a'}), units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 'a'})},
        {bytes({0xF7, 0xBF, 0xBF, 0xBF}), units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        // a lead whose sequence is broken by an ordinary byte:
        {bytes({0xE2, 0x82, '/'}), units({0xFFFD, '/'})},
        // Sequences cut by the end of the input.
        {bytes({0xC3}), units({0xFFFD})},
        {bytes({'a', 0xE2, 0x82}), units({'a', 0xFFFD})},
        {bytes({0xF0, 0x9F, 0x98}), units({0xFFFD})},
        {bytes({'a', 0, 'b'}), units({'a', 0, 'b'})},
        // ASCII runs longer than a word, broken before, at and after a word's end.
        {std::string(17, 'a'), std::wstring(17, L'a')},
        {"abcdefg\xC3\xA9hijklmnop", L"abcdefg\u00e9hijklmnop"},
        {"abcdefgh\xC3\xA9ijklmnop", L"abcdefgh\u00e9ijklmnop"},
        {"abcdefghi\x80jklmnopqr", L"abcdefghi\ufffdjklmnopqr"},
        {std::string("abcdefg\0hijklmnop", 17), std::wstring(L"abcdefg\0hijklmnop", 17)},
    };
    for (const Case& c : cases) {
        // Exactly sized heap copies, so any read past the input is caught.
        std::unique_ptr<char[]> in(new char[c.in.size()]);
        std::memcpy(in.get(), c.in.data(), c.in.size());
        std::vector<wchar_t> out(c.out.size() + 1, L'#');
        // The output size goes in as bytes, two a unit, and includes the terminator. The returned
        // size leaves it out, so "Az" needs 6 bytes and returns 4. Two bytes less leave no room
        // for the terminator and must throw.
        const std::size_t outBytes = out.size() * 2;
        EXPECT_EQ(KVTString::DecodeUTF8(in.get(), c.in.size(), out.data(), outBytes), c.out.size() * 2);
        EXPECT_EQ(std::wstring(out.data(), c.out.size()), c.out);
        EXPECT_EQ(out[c.out.size()], 0);
        expectFailure<KVTOverflowException>(
            [&] { KVTString::DecodeUTF8(in.get(), c.in.size(), out.data(), outBytes - 2); }, L"Buffer too small.");
    }
    wchar_t out[2] = {L'#', L'#'};
    // Two bytes are the smallest buffer that works: they hold just the terminator of an empty
    // result.
    EXPECT_EQ(KVTString::DecodeUTF8("", 0, out, 2), 0u);
    EXPECT_EQ(out[0], 0);
    expectFailure<KVTOverflowException>([&] { KVTString::DecodeUTF8("a", 1, out, 1); }, L"Buffer too small.");
    expectFailure<KVTInvalidArgumentException>([&] { KVTString::DecodeUTF8("a", 1, nullptr, 8); },
                                               L"No output buffer provided");
}

// File names are bytes: every byte string survives wide text unchanged.
TEST(StringCodec, NativeNamesCarryEveryByteThroughWideText)
{
    struct Case { std::string in; std::wstring wide; };
    // The row ED B3 A9 shows why encoded surrogates are not decoded: they would give 0xDCE9, the
    // very unit that carries the single byte E9, and two different names would share one wide
    // text. So each of the three bytes is carried alone, as DCED, DCB3 and DCA9.
    const Case cases[] = {
        {"dir/a.kvt", L"dir/a.kvt"},
        {bytes({'c', 'a', 'f', 0xC3, 0xA9}), units({'c', 'a', 'f', 0xE9})},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), units({0xD83D, 0xDE00})},
        // A byte that is not part of well-formed UTF-8 is carried as
        // U+DC00 + byte (strict decoding once made it U+FFFD: the file was lost).
        {bytes({'c', 'a', 'f', 0xE9, '.', 'k'}), units({'c', 'a', 'f', 0xDCE9, '.', 'k'})},
        {bytes({0xFF, 0x80}), units({0xDCFF, 0xDC80})},
        {bytes({0xC0, 0xAF}), units({0xDCC0, 0xDCAF})},
        {bytes({0xE2, 0x82, 'x'}), units({0xDCE2, 0xDC82, 'x'})},
        // Encoded surrogates, paired or not, are bytes too, so that no two
        // names meet in one wide text.
        {bytes({0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}), units({0xDCED, 0xDCA0, 0xDC80, 0xDCED, 0xDCB0, 0xDC80})},
        {bytes({0xED, 0xB3, 0xA9}), units({0xDCED, 0xDCB3, 0xDCA9})},
        {bytes({0xF4, 0x90, 0x80, 0x80}), units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
    };
    for (const Case& c : cases) {
        KVTString wide = KVTStringFromNativeName(c.in);
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(wide)), c.wide) << c.in;
        // The way back has to restore the same bytes, which is what lets a file be found again
        // under its name.
        EXPECT_EQ(KVTStringToNativeName(wide), c.in) << c.in;
    }
    // Wide text that no byte string gives: other lone surrogates are written
    // as U+FFFD.
    EXPECT_EQ(KVTStringToNativeName(KVTString(units({'a', 0xD800, 'b', 0xDC41}).c_str())),
              bytes({'a', 0xEF, 0xBF, 0xBD, 'b', 0xEF, 0xBF, 0xBD}));
    EXPECT_EQ(KVTStringToNativeName(KVTString()), "");
    // A zero byte is the exception: the name ends there, so "a\0b" comes back as "a".
    EXPECT_EQ(KVTStringToNativeName(KVTStringFromNativeName(std::string("a\0b", 3))), "a");
}

TEST(StringCodec, SurrogateHalvesAndTheirCharacter)
{
    struct Unit {
        std::uint32_t unit;
        bool high, low;
    };
    // The last two rows end in D800 but have higher bits set. The test must look at the full 32
    // bits; cut to 16, both would pass for high halves.
    for (const Unit& u : std::vector<Unit>{{0xD7FF, false, false}, {0xD800, true, false}, {0xDBFF, true, false},
                                           {0xDC00, false, true}, {0xDFFF, false, true}, {0xE000, false, false},
                                           {0x1D800, false, false}, {0xFFFFD800, false, false}}) {
        EXPECT_EQ(KVTIsHighSurrogate(u.unit), u.high) << std::hex << u.unit;
        EXPECT_EQ(KVTIsLowSurrogate(u.unit), u.low) << std::hex << u.unit;
        EXPECT_EQ(KVTIsSurrogate(u.unit), u.high || u.low) << std::hex << u.unit;
    }
    struct Pair {
        std::uint32_t code, high, low;
    };
    // For 0x1F600, taking away 0x10000 leaves 0xF600. Its upper ten bits are 0x3D, giving 0xD83D,
    // and its lower ten are 0x200, giving 0xDE00. The rows also cover the lowest and highest code
    // and the largest low half next to the smallest high one.
    for (const Pair& p : std::vector<Pair>{{0x10000, 0xD800, 0xDC00}, {0x1F600, 0xD83D, 0xDE00},
                                           {0x10FFFF, 0xDBFF, 0xDFFF}, {0x103FF, 0xD800, 0xDFFF}}) {
        EXPECT_EQ(KVTHighSurrogateOf(p.code), p.high) << std::hex << p.code;
        EXPECT_EQ(KVTLowSurrogateOf(p.code), p.low) << std::hex << p.code;
        EXPECT_EQ(KVTCombineSurrogates(p.high, p.low), p.code) << std::hex << p.code;
    }
}

TEST(StringCodec, Utf8RoundTripOfEveryScalarValue)
{
    // Codes below 0x3000 are tried one by one, those above in steps of 97 to keep the test short.
    // It starts at 1 because the encoder stops at a zero unit.
    for (unsigned code = 1; code <= 0x10FFFF; code += (code < 0x3000 ? 1 : 97)) {
        // Surrogate codes are not characters; alone they would be encoded as U+FFFD and not come
        // back.
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        const std::wstring in = code < 0x10000
                                    ? units({code})
                                    : units({0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)});
        char utf8[8];
        const std::size_t n = KVTString::EncodeUTF8(in.data(), in.size() * 2, utf8, sizeof utf8);
        wchar_t back[4];
        // A failed check ends the test at the first bad code, so one mistake does not print
        // thousands of messages.
        ASSERT_EQ(KVTString::DecodeUTF8(utf8, n, back, sizeof back / sizeof back[0] * 2), in.size() * 2) << code;
        ASSERT_EQ(std::wstring(back, in.size()), in) << code;
    }
}

// ------------------------------------------------------------------- Base64

TEST(StringCodec, Base64)
{
    struct Case { std::string in; bool standard; std::string out; };
    // The flag chooses the form of the output: without it there is no '=' padding and '_' stands
    // for '/', while '+' stays. For FB FF the six-bit groups are 62, 63 and 60, hence "+/8=" or
    // "+_8".
    const Case cases[] = {
        {"", true, ""},          {"a", true, "YQ=="},          {"a", false, "YQ"},
        {"ab", true, "YWI="},    {"ab", false, "YWI"},         {"abc", true, "YWJj"},
        {"abc", false, "YWJj"},  {"abcd", true, "YWJjZA=="},  {bytes({0xFB, 0xFF}), true, "+/8="},
        {bytes({0xFB, 0xFF}), false, "+_8"},
        {std::string(16, '\xFF'), false, "_____________________w"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KVTString::EncodeBase64(c.in.data(), c.in.size(), nullptr, 0, c.standard), c.out.size());
        // The spare '#' is outside the size passed to the encoder and must survive, because Base64
        // output gets no terminator and a buffer of exactly the measured size is enough.
        std::string out(c.out.size() + 1, '#');
        EXPECT_EQ(KVTString::EncodeBase64(c.in.data(), c.in.size(), out.data(), c.out.size(), c.standard),
                  c.out.size());
        EXPECT_EQ(out, c.out + "#") << c.in; // no terminator
        if (!c.out.empty())
            expectFailure<KVTOverflowException>(
                [&] { KVTString::EncodeBase64(c.in.data(), c.in.size(), out.data(), c.out.size() - 1, c.standard); },
                L"Buffer too small");
    }
}

// ---------------------------------------------------------------------- XML

TEST(StringCodec, XmlNarrow)
{
    struct Case { std::string in; std::string out; };
    // Narrow references use at least two hex digits, so a line feed is &#x0A; and C3 A9 is &#xE9;.
    // A zero byte is dropped and reading goes on, whereas the wide form stops at a zero unit.
    const Case cases[] = {
        {"a\nb", "a&#x0A;b"},
        {"<>&\"'", "&lt;&gt;&amp;&quot;&apos;"},
        // Whole characters become one reference each (C3 A9 once gave
        // "&#xC3;&#xA9;", which reads back as two characters).
        {bytes({0xC3, 0xA9}), "&#xE9;"},
        {bytes({0xE2, 0x82, 0xAC, 'x'}), "&#x20AC;x"},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), "&#x1F600;"},
        {"\t\r", "&#x09;&#x0D;"},
        // What XML forbids, and bytes that are not UTF-8, become U+FFFD
        // (0x80, 0xFF and 0x1F were once written as "&#x80;&#xFF;&#x1F;").
        {bytes({0x7F, 0x80, 0xFF, 0x1F, 0x20}), bytes({0x7F}) + "&#xFFFD;&#xFFFD;&#xFFFD; "},
        {bytes({0xEF, 0xBF, 0xBE, 0xEF, 0xBF, 0xBF}), "&#xFFFD;&#xFFFD;"},
        {bytes({0xC0, 0xAF, 0xED, 0xA0, 0x80}), "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
        // A pair stored as two three-byte sequences reads as one character.
        {bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), "&#x1F600;"},
        {std::string("a\0b", 3), "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KVTString::EncodeXML(c.in.data(), c.in.size(), nullptr, 0), c.out.size());
        std::vector<char> out(c.out.size() + 1, '#');
        EXPECT_EQ(KVTString::EncodeXML(c.in.data(), c.in.size(), out.data(), out.size()), c.out.size());
        EXPECT_EQ(std::string(out.data()), c.out);
        // The buffer of the length of the text alone is too small, since the terminator needs room
        // as well.
        expectFailure<KVTOverflowException>(
            [&] { KVTString::EncodeXML(c.in.data(), c.in.size(), out.data(), out.size() - 1); },
            L"XML buffer provided is too small");
    }
    char out[8];
    expectFailure<KVTInvalidArgumentException>([&] { KVTString::EncodeXML(static_cast<const char*>(nullptr), 3, out, 8); },
                                               L"Invalid argument");
    // An input count of zero is refused here, unlike in the Base64 and UTF-8 converters, which
    // accept empty input.
    expectFailure<KVTInvalidArgumentException>([&] { KVTString::EncodeXML("a", 0, out, 8); }, L"Invalid argument");
    expectFailure<KVTOverflowException>([&] { KVTString::EncodeXML("abc", 3, out, 2); },
                                        L"XML buffer provided is too small");
}

TEST(StringCodec, XmlWide)
{
    struct Case { std::wstring in; bool escape; std::wstring out; };
    // With escape set, units beyond ASCII become references of four hex digits, or of eight for a
    // pair: &#x00E9; and &#x0001F600;. Without it they stay as they are, and only markup
    // characters and line breaks or tabs are replaced, these as short forms such as &#xa;.
    const Case cases[] = {
        {units({'a', '<', 0xE9}), true, L"a&lt;&#x00E9;"},
        {units({'a', '<', 0xE9}), false, units({'a', '&', 'l', 't', ';', 0xE9})},
        {units({0xD83D, 0xDE00}), true, L"&#x0001F600;"},
        {units({0xD83D, 0xDE00}), false, units({0xD83D, 0xDE00})},
        {L"\n\r\t", true, L"&#x000A;&#x000D;&#x0009;"},
        // A literal tab would read back as a space in an attribute.
        {L"\n\r\t>&\"'", false, L"&#xa;&#xd;&#x9;&gt;&amp;&quot;&apos;"},
        // What XML forbids becomes U+FFFD, escaped or not ("&#xDE00;" and
        // "&#x0001;" were once written, and no parser reads them).
        {units({0xDE00}), true, L"&#xFFFD;"},
        {units({0x01, 'a', 0x1F}), true, L"&#xFFFD;a&#xFFFD;"},
        {units({0xFFFE, 0xFFFF, 0xFFFD}), true, L"&#xFFFD;&#xFFFD;&#xFFFD;"},
        {units({0x01, 'a', 0x1F}), false, units({0xFFFD, 'a', 0xFFFD})},
        {units({0xDE00, 0xD83D, 'a', 0xFFFE}), false, units({0xFFFD, 0xFFFD, 'a', 0xFFFD})},
        {units({0x7F, 0x20}), true, units({0x7F, 0x20})},
        {units({0, 'a'}), true, L""},
    };
    for (const Case& c : cases) {
        const std::size_t outBytes = (c.out.size() + 1) * 2;
        // The input size counts units here, while the output size and the result count bytes, two
        // a unit; EncodeUTF8 takes its wide input in bytes.
        EXPECT_EQ(KVTString::EncodeXML(c.in.c_str(), c.in.size(), nullptr, 0, c.escape), c.out.size() * 2);
        std::vector<wchar_t> out(c.out.size() + 1, L'#');
        EXPECT_EQ(KVTString::EncodeXML(c.in.c_str(), c.in.size(), out.data(), outBytes, c.escape), c.out.size() * 2);
        EXPECT_EQ(std::wstring(out.data()), c.out);
        if (!c.out.empty())
            expectFailure<KVTOverflowException>(
                [&] { KVTString::EncodeXML(c.in.c_str(), c.in.size(), out.data(), outBytes - 2, c.escape); },
                L"XML buffer provided is too small");
    }
    // Reading stops at the input count as well as at a zero unit.
    wchar_t out[16];
    EXPECT_EQ(KVTString::EncodeXML(L"abc", 2, out, sizeof out / sizeof out[0] * 2, true), 4u);
    EXPECT_EQ(std::wstring(out), L"ab");

    // With escape set, a high half without its low half throws, as does a unit above 0xFFFF,
    // though a lone low half only becomes U+FFFD in the table. Even a call that only measures
    // checks this.
    for (const std::wstring& broken : {units({0xD83D, 'a'}), units({0xD83D}), units({0x1F600})})
        expectFailure<KVTInvalidArgumentException>(
            [&] { KVTString::EncodeXML(broken.c_str(), broken.size(), nullptr, 0, true); }, L"Not a valid Unicode string");
    const std::wstring cut = units({'a', 0xD83D, 0xDE00});
    // The count of 2 cuts the pair in half. The low half does lie in memory after it, but must not
    // be looked at.
    expectFailure<KVTInvalidArgumentException>([&] { KVTString::EncodeXML(cut.c_str(), 2, nullptr, 0, true); },
                                               L"Not a valid Unicode string");
    expectFailure<KVTInvalidArgumentException>([&] { KVTString::EncodeXML(L"", 0, out, 32, true); }, L"Invalid argument");
    expectFailure<KVTOverflowException>([&] { KVTString::EncodeXML(L"abc", 3, out, 2, false); },
                                        L"XML buffer provided is too small");
}

// ------------------------------------------------------------------ numbers

TEST(StringNumber, ReadsAnySeparatorWithoutLocale)
{
    struct Case { const char* in; double expected; };
    // Whatever single character follows the whole digits is taken as the decimal separator: "1 5"
    // is 1.5 and "1x5E+1" is 1.5 times 10. A second one ends the number, so "1.5.7" is 1.5. An
    // exponent without digits counts as none: "12e" is 12.
    const Case cases[] = {
        {"1,25", 1.25},     {"1.25", 1.25},       {"-2.5e-002", -0.025}, {"1e+005", 100000.0},
        {"42", 42.0},       {"", 0.0},            {".5", 0.5},           {"-.5", -0.5},
        {"1.5.7", 1.5},     {"1x5E+1", 15.0},     {"1 5", 1.5},          {"12e", 12.0},
        {"1e+", 1.0},       {"abc", 0.0},         {"3.25ab", 3.25},      {"1e?2", 100.0},
        {"1e5", 100000.0},  {"+2.5", 2.5},        {"2.5E-1", 0.25},      {"007", 7.0},
        {"1e+0000000000000000000000000000000000000000002", 100.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(KVTString::StringToDouble(c.in), c.expected) << c.in;
    EXPECT_EQ(KVTString::StringToDouble(nullptr), 0.0);
    // Negative zero equals zero in a comparison, so only the sign bit can show that the minus was
    // kept.
    EXPECT_TRUE(std::signbit(KVTString::StringToDouble("-0")));
}

TEST(StringNumber, ExponentsAreBounded)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { std::string in; double expected; };
    // The digits and the exponent must be weighed together: 500 zeros after the point and e+501
    // cancel out to 1, though either alone is out of range. A zero mantissa stays 0 under a huge
    // exponent, and thousands of exponent digits must not overflow the count. Leading zeros do not
    // add to the size.
    const Case cases[] = {
        {"1e+999999999", inf},
        {"-1e+999999999", -inf},
        {"1e-999999999", 0.0},
        {"0e+999999999", 0.0},
        {"1e+400", inf},
        {"1.8e+308", inf},
        {"-1,8e+308", -inf},
        {"2e-324", 0.0},
        {"1e-400", 0.0},
        {"1e+" + std::string(5000, '9'), inf},
        {"1e-" + std::string(5000, '9'), 0.0},
        {"0.5e-" + std::string(100, '9'), 0.0},
        {"1" + std::string(400, '0'), inf},
        {"0." + std::string(500, '0') + "1e+501", 1.0},
        {"1" + std::string(500, '0') + "e-500", 1.0},
        {std::string(400, '0') + "1e-400", 0.0},
        {std::string(400, '0') + "25e-1", 2.5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVTString::StringToDouble(c.in.c_str()), c.expected) << c.in.substr(0, 40);
    // A value too small to hold becomes zero but keeps its sign.
    EXPECT_TRUE(std::signbit(KVTString::StringToDouble("-1e-999")));
    EXPECT_EQ(KVTString::StringToDouble("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
}

TEST(StringNumber, WrittenDoublesReadBackExactly)
{
    for (double v : {0.1, 1.0 / 3.0, 6.0, -1e-7, 123456.789, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::min()}) {
        char text[40];
        // Seventeen significant digits are enough to identify each double, so the value read back
        // is compared for equality, not for closeness.
        std::snprintf(text, sizeof text, "%.17g", v);
        EXPECT_EQ(KVTString::StringToDouble(text), v) << text;
        // The same digits with a comma, as a locale may print them.
        for (char* p = text; *p; ++p)
            if (*p == '.')
                *p = ',';
        EXPECT_EQ(KVTString::StringToDouble(text), v) << text;
    }
}

TEST(StringNumber, RepairDecimalSeparator)
{
    struct Case { std::wstring in; std::wstring out; };
    // Punctuation between two digits becomes a point, once in each number: "1,5,3" gives "1.5,3",
    // while "6,0 7,5" changes twice. A space or 0x7F is left alone, and so is a comma without a
    // digit on both sides, as in "a,5" and "1,".
    const Case cases[] = {
        {L"1,5", L"1.5"},         {L"1.0e+002", L"1.0e+002"}, {L"6,0 7,5", L"6.0 7.5"},
        {L"1 2", L"1 2"},         {units({'1', 0x7F, '2'}), units({'1', 0x7F, '2'})},
        {L"a,5", L"a,5"},         {L"1,5,3", L"1.5,3"},       {L"12,34", L"12.34"},
        {L"1,", L"1,"},           {L"", L""},                 {L"-1'5", L"-1.5"},
    };
    for (const Case& c : cases) {
        std::wstring buffer = c.in;
        // The text is changed in place and the same pointer comes back. One character replaces
        // another, so the length stays and no extra room is needed.
        EXPECT_EQ(KVTString::RepairDecimalSeparator(buffer.data()), buffer.data());
        EXPECT_EQ(buffer, c.out) << c.in;
    }
    EXPECT_EQ(KVTString::RepairDecimalSeparator(nullptr), nullptr);
}
