/*
 * Checks, byte for byte, the XML that KVTXMLSerializer writes, and when it buffers, raises or lets
 * go of its stream. Tests that look at output alone pass a callback to Written and compare the
 * string it returns. Those about buffers, errors or reuse drive the cycle by hand: attach a
 * stream, nest startElement, addAttribute and endElement, then detach, which delivers the buffered
 * bytes. Several tests write one text by two routes, such as KVTString and KVTCompactText or a
 * number and its digits, and require equal results. The last two tests need no stream: they cover
 * how a namespace prefix is chosen and which namespaces are refused.
 */
#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/CompactText.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/UUID.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/kvtcore/support/RecordingSink.h"
#include "tests/support/EnvironmentSetting.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <typeinfo>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::ThrowsKVT;
using KVTTest::Written;

namespace {

// Passed as the prefix, the last argument of startElement and addAttribute, where a name is to be
// written bare. A prefix goes straight before the name, so it has to carry its own colon, as
// L"kvt:" does.
const KVTString none;

} // namespace

// A start tag stays open until the next call settles it: a child puts the closing bracket before
// its own tag, while an endElement with no child before it turns the tag into the short form, as
// in <Child/>. Attributes must therefore come before the first child.
TEST(XMLSerializer, WritesElementsOnOneLineWithoutWhiteSpace)
{
    EXPECT_EQ(Written([](KVTXMLSerializer& s) {
                  s.startElement(L"Manifest", L"kvt:");
                  // A namespace declaration is an ordinary attribute whose prefix is "xmlns:",
                  // giving xmlns:kvt="..." in the output.
                  s.addAttribute(L"kvt", L"KVT-Manifest:6.0", L"xmlns:");
                  s.startElement(L"Child", none);
                  // A single text value that is empty leaves the whole attribute out, name
                  // included, which is why Child is expected without one.
                  s.addAttribute(L"empty", L"", none);
                  s.endElement();
                  s.startElement(L"Other", L"kvt:");
                  s.startElement(L"Inner", none);
                  // These three calls end Inner, Other and Manifest in that order; endElement
                  // takes no name and closes the innermost open element.
                  s.endElement();
                  s.endElement();
                  s.endElement();
              }),
              "<kvt:Manifest xmlns:kvt=\"KVT-Manifest:6.0\"><Child/><kvt:Other><Inner/></kvt:Other>"
              "</kvt:Manifest>");
}

// The five markup characters become named entities, and the line feed and the accented letter
// become hexadecimal references of four digits. The surrogate pair is joined into one code point
// and gets eight digits: 0x10000 + (0x3D << 10) + 0x200 is 0x1F600, so two units give a single
// reference.
TEST(XMLSerializer, EscapesNamesAndValues)
{
    struct Case {
        const wchar_t* value;
        const char* written;
    } cases[] = {
        {L"<&\"\n\u00e9", "<e v=\"&lt;&amp;&quot;&#x000A;&#x00E9;\"/>"},
        {L"a>b'c", "<e v=\"a&gt;b&apos;c\"/>"},
        {L"plain text", "<e v=\"plain text\"/>"},
        {L"\xD83D\xDE00", "<e v=\"&#x0001F600;\"/>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                      s.startElement(L"e", none);
                      s.addAttribute(L"v", c.value, none);
                      s.endElement();
                  }),
                  c.written);
    }
}

TEST(XMLSerializer, EscapesAUnitWhereverItStandsInAText)
{
    // Texts are looked at several units at once: a unit that is not written
    // as it stands is escaped the same at every place of a text, in a value
    // and in a list of ids, as when it is alone.
    auto value = [](const std::wstring& text) {
        const std::string element = Written([&](KVTXMLSerializer& s) {
            s.startElement(L"e", none);
            s.addAttribute(L"v", KVTString(text.c_str()), none);
            s.endElement();
        });
        // Cuts the value out of the element by counting: 6 characters stand before it and 3 after
        // it, 9 in all. For "<" the element <e v="&lt;"/> has 13 characters, so 13 - 9 = 4 are
        // kept, the entity alone.
        return element.substr(6, element.size() - 9); // <e v=" and "/>
    };
    // The text under test goes second in the list, so it is written after another id and not at
    // the start of the value.
    auto ids = [](const std::wstring& text) {
        const KVTString first(L"id"), second(text.c_str());
        const KVTString* const list[] = {&first, &second};
        const std::string element = Written([&](KVTXMLSerializer& s) {
            s.startElement(L"e", none);
            s.addAttribute(L"v", list, 2, none);
            s.endElement();
        });
        // An id list puts a space after each id, the last one too, so 9 characters stand before
        // the second id and 4 after it. For "x" the element <e v="id x "/> has 14 characters, and
        // 14 - 13 leaves the one wanted.
        return element.substr(9, element.size() - 13); // <e v="id and  "/>
    };
    // A compact text's ASCII is looked at sixteen bytes at a time.
    auto compact = [](const std::wstring& text) {
        const KVTCompactText held{KVTString(text.c_str())};
        const std::string element = Written([&](KVTXMLSerializer& s) {
            s.startElement(L"e", none);
            s.addAttribute(L"v", held, none);
            s.endElement();
        });
        return element.substr(6, element.size() - 9);
    };
    // Takes both sides of the borders of printable ASCII (0x1f and space, '~' and 0x7f), the first
    // unit past ASCII, the markup characters and units wider than a byte. Some of these stand as
    // they are and some are escaped; the loop treats both alike.
    for (wchar_t odd : {L'\x01', L'\x1f', L' ', L'~', L'\x7f', L'\x80', L'<', L'>', L'&', L'"', L'\'', L'\xe9',
                        L'\x2020', L'\xfffe'}) {
        // The form a unit takes on its own is the yardstick for the other places, so the loop
        // proves sameness and not the form itself. The two checks after the loop pin fixed texts.
        const std::string alone = value(std::wstring(1, odd));
        EXPECT_EQ(ids(std::wstring(1, odd)), alone);
        // The lengths sit on, just below and just above 4, 8, 16 and 32, so the odd unit falls in
        // full groups of units as well as in the remainder behind them.
        for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 23u, 32u, 33u}) {
            for (std::size_t at = 0; at < length; ++at) {
                SCOPED_TRACE(testing::Message() << "unit " << static_cast<unsigned>(odd) << " length " << length
                                                << " at " << at);
                std::wstring text;
                // Fills the text with letters that stand as they are, starting again at 'a' after
                // 26, so a unit lost or swapped shows up in the comparison. The odd unit is put in
                // afterwards, as this loop would overwrite it.
                for (std::size_t i = 0; i < length; ++i)
                    text += static_cast<wchar_t>(L'a' + i % 26);
                text[at] = odd;
                const std::string narrow = KVTTest::Narrow(text.c_str());
                // Replaces one character of the narrow text by the escaped form, which relies on
                // Narrow giving one character for each unit. With length 3, place 1 and '<', the
                // text "a<c" becomes "a" + "&lt;" + "c". At the last place substr starts at the
                // end of the string, which is valid and gives an empty rest.
                const std::string expected = narrow.substr(0, at) + alone + narrow.substr(at + 1);
                EXPECT_EQ(value(text), expected);
                EXPECT_EQ(ids(text), expected);
                EXPECT_EQ(compact(text), expected);
            }
        }
    }
    EXPECT_EQ(value(L"plain~text "), "plain~text ");
    EXPECT_EQ(value(L"<"), "&lt;");
}

// Runs each text through both types three ways: as a list of one id, as a single value, and
// together in one long list. The string's output is the reference for the compact text's.
TEST(XMLSerializer, WritesCompactIdsAsTheirStrings)
{
    // Inline, ASCII-block, wide-block and string-form ids, and ASCII that
    // is escaped, write what their strings write.
    const wchar_t wider[] = {L'a', static_cast<wchar_t>(0x1F600), 0};
    const std::wstring texts[] = {
        std::wstring(15, L'a'), std::wstring(16, L'b'), std::wstring(40, L'c'),
        L"", L"x", L"a<b&c", std::wstring(20, L'"'), L"tab\there",
        L"\u00e9t\u00e9", std::wstring(40, L'\u2020'), L"id-\u00e9-" + std::wstring(30, L'd'),
        wider, // raises alike
        // Markup and a control unit past a first block of sixteen plain ones.
        std::wstring(16, L'e') + L"&" + std::wstring(16, L'f'), std::wstring(31, L'g') + L"'",
        std::wstring(18, L'h') + L"\x1F",
    };
    std::vector<KVTString> strings;
    for (const std::wstring& text : texts)
        strings.emplace_back(text.c_str());
    // Added apart from the array because a zero unit would end a text built from a plain pointer;
    // assign takes the length of 3 explicitly.
    strings.emplace_back();
    strings.back().assign("a\0b", 3); // a zero unit: the string form
    std::vector<KVTCompactText> compact(strings.begin(), strings.end());
    // These lists hold pointers into strings and compact, so neither vector may grow once they are
    // filled: a reallocation would leave the pointers dangling. That is why the zero-unit string
    // is added first.
    std::vector<const KVTString*> stringIds;
    std::vector<const KVTCompactText*> compactIds;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        stringIds.push_back(&strings[i]);
        compactIds.push_back(&compact[i]);
    }
    for (std::size_t i = 0; i < strings.size(); ++i) {
        SCOPED_TRACE(KVTStringToUTF8(strings[i]));
        // Turns either outcome, the bytes written or the type raised, into a string, so that a
        // text one form refuses must be refused by the other with the same exception. As e is a
        // reference to a polymorphic type, typeid gives the type really raised, not KVTException.
        // The auto parameter lets one lambda take both pointer types.
        auto write = [&](auto* ids) {
            try {
                return Written([&](KVTXMLSerializer& s) {
                    s.startElement(L"e", none);
                    s.addAttribute(L"v", ids, 1, none);
                    s.endElement();
                });
            } catch (const KVTException& e) {
                return std::string("raised ") + typeid(e).name();
            }
        };
        // Starting at entry i with a count of 1 makes a list of a single id without building a new
        // one.
        const std::string fromString = write(stringIds.data() + i);
        EXPECT_EQ(write(compactIds.data() + i), fromString);
        // One value: the text's attribute, left out when empty.
        auto value = [&](const auto& text) {
            try {
                return Written([&](KVTXMLSerializer& s) {
                    s.startElement(L"e", none);
                    s.addAttribute(L"v", text, none);
                    s.endElement();
                });
            } catch (const KVTException& e) {
                return std::string("raised ") + typeid(e).name();
            }
        };
        EXPECT_EQ(value(compact[i]), value(strings[i]));
    }
    // All in one list, but the one that raises.
    stringIds.erase(stringIds.begin() + 11);
    // Index 11 is wider, counted from 0 in texts. Both lists have to lose the same entry to stay
    // in step, and an entry put in before it in texts means changing both numbers.
    compactIds.erase(compactIds.begin() + 11);
    const std::string allStrings = Written([&](KVTXMLSerializer& s) {
        s.startElement(L"e", none);
        s.addAttribute(L"v", stringIds.data(), stringIds.size(), none);
        s.endElement();
    });
    const std::string allCompact = Written([&](KVTXMLSerializer& s) {
        s.startElement(L"e", none);
        s.addAttribute(L"v", compactIds.data(), compactIds.size(), none);
        s.endElement();
    });
    EXPECT_EQ(allCompact, allStrings);
    // The two spaces after the c's show that an empty id keeps its place in a list: one space
    // follows the c's and one follows the empty id. An empty single value, in contrast, drops its
    // attribute.
    EXPECT_NE(allStrings.find(std::string(40, 'c') + "  x a&lt;b&amp;c "), std::string::npos);
}

TEST(XMLSerializer, WritesLongAndMixedTagsAndAttributesAlike)
{
    // Names and values of every length around the few hundred bytes a tag
    // or attribute is put together in, plain or needing escapes anywhere,
    // come out the same.
    struct Odd {
        const wchar_t* unit;
        const char* escaped;
    };
    // 1,012 to 1,018 make tags of 509 to 512 bytes, where an end tag stops
    // fitting the buffer its start tag fitted.
    for (std::size_t length : {1u, 200u, 490u, 500u, 505u, 511u, 512u, 513u, 1012u, 1014u, 1016u, 1018u, 2000u}) {
        for (const Odd& odd : {Odd{L"", ""}, Odd{L"<", "&lt;"}, Odd{L"\u00e9", "&#x00E9;"}}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " odd " << odd.escaped);
            const std::wstring value = std::wstring(length, L'v') + odd.unit;
            // The name is half as long as the value, so the two reach a buffer's limit at
            // different lengths. For 1012 it has 1 + 506 = 507 units, or 509 with "p:"; for 1018
            // it has 510, or 512 with the prefix. For length 1 the division gives 0 and the name
            // is just "n".
            const std::wstring name = L"n" + std::wstring(length / 2, L'a');
            const std::string narrowName = KVTTest::Narrow(name.c_str());
            const std::string expected = "<p:" + narrowName + " q:" + narrowName + "=\"" + std::string(length, 'v') +
                                         odd.escaped + "\"><x/></p:" + narrowName + ">";
            EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                          s.startElement(KVTString(name.c_str()), L"p:");
                          s.addAttribute(KVTString(name.c_str()), KVTString(value.c_str()), L"q:");
                          // The child makes the serializer write the long name a second time, in a
                          // full end tag; without it the element would end in the short form and
                          // that path would go untested.
                          s.startElement(L"x", none);
                          s.endElement();
                          s.endElement();
                      }),
                      expected);
        }
    }
}

TEST(XMLSerializer, EndTagsAreTheirStartTagsPlainOrEscapedAtAnyDepth)
{
    // Tags that stand as they are and tags that need escapes, nested in
    // each other, each ended by the name it was started with.
    const std::wstring longName = L"n" + std::wstring(600, L'a');
    const std::string longNarrow = KVTTest::Narrow(longName.c_str());
    struct Tag {
        std::wstring name;
        const wchar_t* prefix;
        std::string written;
    };
    const Tag tags[] = {
        {L"Plain", L"kvt:", "kvt:Plain"},
        {L"café", L"p:", "p:caf&#x00E9;"},
        {L"Inner", L"", "Inner"},
        {longName, L"q:", "q:" + longNarrow},
        {L"a<b", L"", "a&lt;b"},
    };
    // Starts the same cycle of tags at a different one in each round, so each tag is once the
    // outermost, once the innermost and once at every depth between. With first at 3 the order is
    // the long name, a<b, Plain, café, Inner.
    for (std::size_t first = 0; first < std::size(tags); ++first) {
        SCOPED_TRACE(first);
        std::string expected;
        std::vector<const Tag*> order;
        for (std::size_t i = 0; i < std::size(tags); ++i)
            order.push_back(&tags[(first + i) % std::size(tags)]);
        for (const Tag* t : order)
            expected += "<" + t->written + ">";
        expected += "<leaf/>";
        // End tags come in the reverse of the order in which the elements were opened.
        for (auto t = order.rbegin(); t != order.rend(); ++t)
            expected += "</" + (*t)->written + ">";
        EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                      for (const Tag* t : order)
                          s.startElement(KVTString(t->name.c_str()), KVTString(t->prefix));
                      s.startElement(L"leaf", none);
                      // The bound is inclusive on purpose: one more end than there are tags in
                      // order, the first of them for leaf.
                      for (std::size_t i = 0; i <= order.size(); ++i)
                          s.endElement();
                      EXPECT_EQ(s.depth(), 0u);
                  }),
                  expected);
    }
}

TEST(XMLSerializer, FormatsNumbers)
{
    // An integer list, a single integer, doubles and floats go through different addAttribute
    // overloads into one element, which also fixes that attributes keep the order of the calls.
    const std::int32_t ints[] = {1, 2, 3};
    const double third = 1.0 / 3.0;
    const float tenth = 0.1f, half = 0.5f;
    const double big[] = {1e300, -2.5e-300, 0.0};
    const float floats[] = {0.25f, 3.0f};
    EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                  s.startElement(L"n", none);
                  s.addAttribute(L"list", ints, 3, none);
                  s.addAttribute(L"one", 7, none);
                  // Spelled as a subtraction because 2147483648 does not fit an int, so the minus
                  // sign would be applied to a wider type and another overload might be chosen.
                  s.addAttribute(L"negative", -2147483647 - 1, none);
                  s.addAttribute(L"third", third, none);
                  // A float is widened to double and then written with 17 digits, so the nearest
                  // float to 0.1 shows as 0.10000000149011612. 0.5 and 0.25 are exact in binary
                  // and stay short.
                  s.addAttribute(L"tenth", tenth, none);
                  s.addAttribute(L"half", half, L"kvt:");
                  s.addAttribute(L"big", big, 3, none);
                  s.addAttribute(L"floats", floats, 2, none);
                  s.endElement();
              }),
              "<n list=\"1 2 3\" one=\"7\" negative=\"-2147483648\" third=\"0.33333333333333331\" "
              "tenth=\"0.10000000149011612\" kvt:half=\"0.5\" big=\"1.0000000000000001e+300 -2.5e-300 0\" "
              "floats=\"0.25 3\"/>");
}

TEST(XMLSerializer, WritesNumbersAsTheirTextWouldBeWritten)
{
    // Numbers go as the bytes of their text, under names of any length that
    // may need escapes, with values short and longer than a tag is put
    // together in.
    const std::vector<std::int32_t> many(300, -1234567);
    std::wstring manyText;
    // Numbers are joined with a space between them and none at the end, unlike id lists, where
    // each id is followed by one. Here 300 values of 8 characters and 299 spaces make 2,699
    // characters.
    for (std::size_t i = 0; i < many.size(); ++i)
        manyText += (i ? L" " : L"") + std::to_wstring(many[i]);
    // One name that stands as it is, one that needs two escapes and one of 600 units are each
    // combined with a short and a long value.
    for (const std::wstring& name : {std::wstring(L"n"), std::wstring(L"n\u00e9<"), std::wstring(600, L'a')}) {
        for (std::size_t count : {std::size_t{1}, many.size()}) {
            SCOPED_TRACE(testing::Message() << "name of " << name.size() << " units, " << count << " values");
            const std::wstring text = count == 1 ? std::to_wstring(many[0]) : manyText;
            const KVTString prefix(L"q:");
            // Writes the numbers first and then the same digits as a text, and expects identical
            // elements. The expected side comes from the serializer too, so this test fixes
            // agreement between the overloads and leaves the digits to the tests around it.
            EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                          s.startElement(L"e", none);
                          s.addAttribute(KVTString(name.c_str()), many.data(), static_cast<std::uint32_t>(count),
                                         prefix);
                          s.endElement();
                      }),
                      Written([&](KVTXMLSerializer& s) {
                          s.startElement(L"e", none);
                          s.addAttribute(KVTString(name.c_str()), KVTString(text.c_str()), prefix);
                          s.endElement();
                      }));
        }
    }
}

TEST(XMLSerializer, WritesEveryDoubleAsPrintfsSeventeenDigits)
{
    // The values crowd the places where the printed form changes. With 17 digits 1e16 is still
    // written out as 10000000000000000, while 1e17 turns into 1e+17; -0.0 keeps its sign as -0.
    // 9007199254740993 is 2 to the 53rd plus 1, which no double holds, so it prints as ...992.
    const double values[] = {0.0, -0.0, 1.0, -1.0, 255.0, 8.5, 1e15, 1e16, -1e16, 1e16 + 2, 1e17, -1e17,
                             9007199254740993.0, 123456789012345678.0, 3.5300000000000002, 1.0 / 300, 1e-7,
                             4294967296.0, -2147483649.0, 1e300};
    for (double value : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.17g", value);
        EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                      s.startElement(L"n", none);
                      s.addAttribute(L"v", value, none);
                      s.endElement();
                  }),
                  "<n v=\"" + std::string(expected) + "\"/>")
            << expected;
    }
    // Values that repeat and values that share a remembered text's place,
    // in lists and one by one, each still its own text.
    std::vector<double> many;
    // Gives 97 different values of both signs, whole and fractional: 7 gives 1 - 50 = -49, and 14
    // gives 2.
    for (int i = 1; i <= 97; ++i)
        many.push_back(i / 7.0 - (i % 2 ? 50.0 : 0.0));
    std::string expectedList;
    for (std::size_t i = 0; i < many.size(); ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%.17g", i ? " " : "", many[i]);
        expectedList += text;
    }
    // The second round asks for values that have been written before, with others in between, so a
    // text kept for one value must not turn up for another.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                      s.startElement(L"n", none);
                      s.addAttribute(L"v", many.data(), static_cast<std::uint32_t>(many.size()), none);
                      s.endElement();
                  }),
                  "<n v=\"" + expectedList + "\"/>");
        // Walks from index 96 down to 0, the opposite of the list's order. The decrement sits in
        // the test because an unsigned index can't go below zero to end the loop.
        for (std::size_t i = many.size(); i-- > 0;) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.17g", many[i]);
            EXPECT_EQ(Written([&](KVTXMLSerializer& s) {
                          s.startElement(L"n", none);
                          s.addAttribute(L"v", many[i], none);
                          s.endElement();
                      }),
                      "<n v=\"" + std::string(expected) + "\"/>");
        }
    }
}

TEST(XMLSerializer, GrowsTheConversionBufferAndKeepsEverything)
{
    // 300 values of "1234567 " need 2,399 characters: the buffer doubles twice.
    std::vector<std::int32_t> values(300, 1234567);
    KVTUUID identifiers;
    KVTBufferOutputStream out(256, 0);
    KVTXMLSerializer serializer(identifiers);
    serializer.attach(out);
    // No conversion buffer exists until a number has to be formatted; attaching a stream does not
    // create one.
    EXPECT_EQ(serializer.conversionCapacity(), 0u);
    serializer.startElement(L"e", none);
    serializer.addAttribute(L"short", 1, none);
    // One digit is enough to bring the buffer to its starting size of 1,024 characters.
    EXPECT_EQ(serializer.conversionCapacity(), 1024u);
    serializer.addAttribute(L"long", values.data(), 300, none);
    // With the terminator the list needs 2,400 characters, more than 2,048, so the second doubling
    // to 4,096 is the first size that holds it.
    EXPECT_EQ(serializer.conversionCapacity(), 4096u);
    serializer.endElement();
    // Needed before out is read, since bytes may still wait in the serializer until it detaches.
    serializer.detach();
    std::string expected = "<e short=\"1\" long=\"";
    for (int i = 0; i < 300; ++i)
        expected += i ? " 1234567" : "1234567";
    expected += "\"/>";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.bytes()), expected);
}

TEST(XMLSerializer, ValueFillingTheBufferExactlyGrowsIt)
{
    // 128 values of "1234567" with separators need exactly 1,023 characters
    // and the terminator: the buffer still fits; one more character does not.
    std::vector<std::int32_t> fits(128, 1234567);
    std::vector<std::int32_t> grows(128, 1234567);
    grows.back() = 12345678;
    KVTUUID identifiers;
    KVTBufferOutputStream out(256, 0);
    KVTXMLSerializer serializer(identifiers);
    serializer.attach(out);
    serializer.startElement(L"e", none);
    serializer.addAttribute(L"a", fits.data(), 128, none);
    EXPECT_EQ(serializer.conversionCapacity(), 1024u);
    serializer.addAttribute(L"b", grows.data(), 128, none);
    EXPECT_EQ(serializer.conversionCapacity(), 2048u);
    serializer.endElement();
    serializer.detach();
    std::string written(reinterpret_cast<const char*>(out.data()), out.bytes());
    // Looks at the end of the second list, the part that did not fit the old size, to see that
    // growing loses nothing.
    EXPECT_NE(written.find(" 1234567 12345678\"/>"), std::string::npos);
}

// Each call that writes checks for a stream first and raises the same message, both before the
// first attach and after a detach.
TEST(XMLSerializer, RefusesWorkWhileUnattached)
{
    KVTUUID identifiers;
    KVTXMLSerializer serializer(identifiers);
    const wchar_t* message = L"No output stream attached";
    const double value = 1.0;
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { serializer.startElement(L"e", none); },
                                                   message));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { serializer.addAttribute(L"a", L"v", none); }, message));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { serializer.addAttribute(L"a", value, none); }, message));
    // The stream is tested before the values.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { serializer.addAttribute(L"a", static_cast<const double*>(nullptr), 0, none); },
        message));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { serializer.endElement(); }, message));
    // The refused startElement must not have counted an element as open.
    EXPECT_EQ(serializer.depth(), 0u);

    KVTTest::RecordingSink sink;
    serializer.attach(sink);
    serializer.startElement(L"e", none);
    // A null pointer with a count of 3 and a valid pointer with a count of 0 are refused alike.
    // The element stays usable, and as the output is a bare <e/>, no part of the refused
    // attributes is written.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { serializer.addAttribute(L"a", static_cast<const std::int32_t*>(nullptr), 3, none); },
        L"No values provided for attribute"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { serializer.addAttribute(L"a", &value, 0, none); },
        L"No values provided for attribute"));
    serializer.endElement();
    serializer.detach();
    EXPECT_EQ(sink.data, "<e/>");
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { serializer.startElement(L"e", none); },
                                                   message));
}

// Covers both ways to have nothing open: before the first element and after the last one has
// ended. The refused calls write nothing, and an element started after the first refusal comes out
// whole.
TEST(XMLSerializer, EndElementWithoutOpenElementRaises)
{
    KVTUUID identifiers;
    KVTTest::RecordingSink sink;
    KVTXMLSerializer serializer(identifiers);
    serializer.attach(sink);
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { serializer.endElement(); },
                                                   L"No element is open"));
    serializer.startElement(L"e", none);
    serializer.endElement();
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { serializer.endElement(); },
                                                   L"No element is open"));
    serializer.detach();
    EXPECT_EQ(sink.data, "<e/>");
}

TEST(XMLSerializer, BuffersUntilDetachAndDetachesOnce)
{
    KVTUUID identifiers;
    KVTTest::RecordingSink sink;
    {
        // Lives in an inner block so that its destructor runs before the last check. The sink and
        // the identifiers are declared outside and outlive it, which matters because the
        // destructor still writes to the attached stream.
        KVTXMLSerializer serializer(identifiers);
        serializer.attach(sink);
        serializer.startElement(L"e", none);
        serializer.endElement();
        // Even a finished document stays in the serializer's buffer; the sink sees no write until
        // detach, which writes and flushes once.
        EXPECT_EQ(sink.writes, 0);
        serializer.detach();
        EXPECT_EQ(sink.data, "<e/>");
        EXPECT_EQ(sink.flushes, 1);
        // With no stream attached detach does nothing: it neither raises nor flushes a second
        // time.
        serializer.detach();
        EXPECT_EQ(sink.flushes, 1);
        // The same sink may be attached again; the second document follows the first. This one is
        // left without a detach on purpose.
        serializer.attach(sink);
        serializer.startElement(L"f", none);
        serializer.endElement();
    }
    // Destroying the serializer delivers what it still buffered.
    EXPECT_EQ(sink.data, "<e/><f/>");
}

// Each document goes to the stream it was attached to, whole, whatever the
// one before it left: written (escaped text among it), or failed part-way.
TEST(XMLSerializer, EachAttachWritesOnlyItsOwnDocument)
{
    struct Case {
        const char* name;
        std::size_t firstLimit; // what the first stream takes of a write
        const char* firstData;
    };
    const Case cases[] = {
        {"first written", static_cast<std::size_t>(-1), "<a v=\"x&amp;&#x00E9;y\"/>"},
        {"first refused part-way", 3, "<a "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVTUUID identifiers;
        KVTTest::RecordingSink first, second;
        // With a limit of 3 the sink takes "<a " and no more, so the first document fails in the
        // middle. The largest std::size_t value, written as -1, stands for no limit.
        first.limit = c.firstLimit;
        KVTXMLSerializer serializer(identifiers);
        serializer.attach(first);
        serializer.startElement(L"a", none);
        serializer.addAttribute(L"v", KVTString(L"x&\u00E9y"), none);
        serializer.endElement();
        if (c.firstLimit == static_cast<std::size_t>(-1))
            serializer.detach();
        else
            EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { serializer.detach(); }, L"Failed to write buffered bytes"));
        // The stream is let go even when detach raised, so the serializer can be attached again
        // without any clean-up by the caller.
        EXPECT_FALSE(serializer.attached());
        EXPECT_EQ(first.data, c.firstData);

        serializer.attach(second);
        serializer.startElement(L"b", none);
        serializer.addAttribute(L"w", KVTString(L"\u00E9"), none);
        serializer.endElement();
        serializer.detach();
        // The unwritten rest of a refused document is dropped; otherwise it would appear here in
        // front of <b.
        EXPECT_EQ(second.data, "<b w=\"&#x00E9;\"/>");
        EXPECT_EQ(second.flushes, 1);
        // Checked a second time to show that the later document did not reach the earlier stream.
        EXPECT_EQ(first.data, c.firstData);
    }
}

// A document left with its elements open leaves none of them to the next:
// a start tag still open, a tag closed around children, plain or escaped.
TEST(XMLSerializer, AttachAfterAnUnfinishedDocumentStartsClean)
{
    // Each case stops at a different point: with the start tag still open, or after a child has
    // closed it. The escaped names repeat both.
    struct Case {
        const char* name;
        const wchar_t* tag;
        bool withChild;
        const char* firstData;
    };
    const Case cases[] = {
        {"start tag open", L"a", false, "<a"},
        {"escaped start tag open", L"\u00e9", false, "<&#x00E9;"},
        {"child ended inside", L"a", true, "<a><c/>"},
        {"escaped, child ended inside", L"\u00e9", true, "<&#x00E9;><c/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVTUUID identifiers;
        KVTTest::RecordingSink first, second;
        KVTXMLSerializer serializer(identifiers);
        serializer.attach(first);
        serializer.startElement(c.tag, none);
        if (c.withChild) {
            serializer.startElement(L"c", none);
            serializer.endElement();
        }
        // Detaching with elements open neither raises nor adds end tags; the stream gets the text
        // as it stands, such as <a with no closing bracket.
        serializer.detach();
        EXPECT_EQ(first.data, c.firstData);

        serializer.attach(second);
        // The depth starts again from zero, so the new document can't end an element of the old
        // one; the surplus endElement below raises.
        EXPECT_EQ(serializer.depth(), 0u);
        serializer.startElement(L"b", none);
        serializer.endElement();
        EXPECT_EQ(serializer.depth(), 0u);
        EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { serializer.endElement(); }, L"No element is open"));
        serializer.detach();
        EXPECT_EQ(second.data, "<b/>");
    }
}

// A literal's name writes what the same text measured at the call writes,
// short or long, plain or escaped.
TEST(XMLSerializer, LiteralNamesWriteAsTheirTexts)
{
    // Writes one name as a Literal and as a plain pointer, requires equal output and returns it,
    // so that a caller may also compare it with a fixed text. Calls that ignore the result still
    // check the equality.
    const auto both = [](KVTXMLSerializer::Name literal, const wchar_t* text) {
        const auto write = [](KVTXMLSerializer::Name name) {
            return Written([&](KVTXMLSerializer& s) {
                // Uses the name in three roles, as an element, as an attribute with a text value
                // and as a prefixed attribute with a number, because these go through different
                // overloads.
                s.startElement(name, none);
                s.addAttribute(name, KVTString(L"v"), none);
                s.addAttribute(name, 1, KVTString(L"p:"));
                s.endElement();
            });
        };
        // The count leaves out the terminating zero, as wcslen does.
        EXPECT_EQ(literal.units(), std::wcslen(text));
        const std::string written = write(literal);
        EXPECT_EQ(written, write(text));
        return written;
    };
    EXPECT_EQ(both(KVTXMLSerializer::Name::Literal(L"a"), L"a"), "<a a=\"v\" p:a=\"1\"/>");
    both(KVTXMLSerializer::Name::Literal(L"Property"), L"Property");
    both(KVTXMLSerializer::Name::Literal(L"parentObjectId"), L"parentObjectId");
    both(KVTXMLSerializer::Name::Literal(L"a-name-of-sixteen"), L"a-name-of-sixteen");
    EXPECT_EQ(both(KVTXMLSerializer::Name::Literal(L"\u00e9"), L"\u00e9"),
              "<&#x00E9; &#x00E9;=\"v\" p:&#x00E9;=\"1\"/>");
    EXPECT_EQ(both(KVTXMLSerializer::Name::Literal(L"a<b"), L"a<b"), "<a&lt;b a&lt;b=\"v\" p:a&lt;b=\"1\"/>");
    // Known to stand only when it does.
    EXPECT_TRUE(KVTXMLSerializer::Name::Literal(L"Property").plain());
    // plain() is settled when the Name is made. Literal examines the characters and gives false as
    // soon as one needs an escape.
    EXPECT_FALSE(KVTXMLSerializer::Name::Literal(L"a<b").plain());
    EXPECT_FALSE(KVTXMLSerializer::Name::Literal(L"\u00e9").plain());
    // False here means not known rather than in need of escapes: a Name made from a pointer does
    // not claim to be plain, though Property would stand as it is.
    EXPECT_FALSE(KVTXMLSerializer::Name(L"Property").plain());
}

// Identifiers can be drawn with no stream attached. The squeezed form takes 22 units, against 36
// for the usual hyphenated text of a UUID, and two draws in a row differ.
TEST(XMLSerializer, NextUUIDGivesSqueezedIdentifiers)
{
    KVTUUID identifiers;
    KVTXMLSerializer serializer(identifiers);
    KVTString first = serializer.nextUUID(true);
    KVTString second = serializer.nextUUID(true);
    EXPECT_EQ(first.unitCount(), 22u);
    EXPECT_NE(first, second);
}

// These are the texts of printf's %#.2g: two significant digits, with the point and trailing zeros
// kept. So 6.01 loses its last digit, 10.0 ends in a bare point, and 123 needs an exponent.
// Callers should not expect a plain major.minor form for every version.
TEST(XMLSerializer, FormatsVersions)
{
    struct Case {
        double version;
        const char* text;
    } cases[] = {{6.0, "6.0"}, {6.01, "6.0"}, {1.5, "1.5"}, {10.0, "10."}, {0.5, "0.50"},
                 {123.0, "1.2e+02"}, {0.00001, "1.0e-05"}};
    for (const Case& c : cases)
        EXPECT_EQ(KVTStringToUTF8(KVTXMLSerializer::FormatVersion(c.version)), c.text)
            << c.version;
}

// Numbers never follow the process's locale: under a locale with a decimal
// comma the serializer still writes points.
TEST(XMLSerializer, IgnoresADecimalCommaLocale)
{
    KVTTest::ScratchFolder folder;
    std::string command = "localedef -i de_DE -f UTF-8 " + folder.path() +
                          "/de_DE.UTF-8 >/dev/null 2>&1";
    // The locale is built into the scratch folder because the machine may not have it; where
    // localedef is absent or fails, the test is skipped and not failed.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot make a decimal-comma locale here";
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    std::string old = std::setlocale(LC_ALL, nullptr);
    // Must be set before the setlocale below, which looks for the locale in the folder that
    // LOCPATH names.
    const KVTTest::EnvironmentSetting locales("LOCPATH", folder.path());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Without this probe the test would also pass under a locale that uses a point and so prove
    // nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the locale is really in force

    const double values[] = {1.5, 0.25};
    std::string written = Written([&](KVTXMLSerializer& s) {
        s.startElement(L"e", none);
        s.addAttribute(L"a", values, 2, none);
        s.addAttribute(L"f", 2.75f, none);
        s.endElement();
    });
    std::string version = KVTStringToUTF8(KVTXMLSerializer::FormatVersion(6.0));
    // Both texts are made while the comma locale holds, and the old one is put back before they
    // are compared. Other tests build expected numbers with snprintf, which follows the process's
    // locale, so leaving it changed would make them fail.
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(written, "<e a=\"1.5 0.25\" f=\"2.75\"/>");
    EXPECT_EQ(version, "6.0");
}

// A serializable entity with an empty serializeXML, enough to call the namespace methods of the
// base. Inheriting the constructors lets one object carry its own default prefix.
class Plain : public KVTXMLSerializable {
public:
    using KVTXMLSerializable::KVTXMLSerializable;
    void serializeXML(KVTXMLSerializer&, std::uint32_t) override {}
};

// A flag that names a namespace wins over the object's default, so plain and custom agree in those
// cases; without one, custom keeps "q:". Where two flags are set there is an order: 0xA holds 0x2
// and 0x8 and gives "corpus:", and 0x3 gives "lamina:" although 0x2 alone gives "corpus:".
TEST(XMLSerializable, NamespaceFollowsFlagsThenDefault)
{
    Plain plain;
    Plain custom(L"q:");
    struct Case {
        std::uint32_t flags;
        const wchar_t* plain;
        const wchar_t* custom;
    } cases[] = {
        {0x3, L"lamina:", L"lamina:"}, {0x2, L"corpus:", L"corpus:"}, {0x8, L"Data:", L"Data:"},
        {0x10, L"kvt:", L"q:"},        {0x0, L"kvt:", L"q:"},         {0xA, L"corpus:", L"corpus:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plain.namespaceXML(c.flags), c.plain) << c.flags;
        EXPECT_EQ(custom.namespaceXML(c.flags), c.custom) << c.flags;
    }
    // Replaces the default on an existing object, which then behaves as if it had been constructed
    // with that prefix.
    plain.setDefaultNamespace(L"r:");
    EXPECT_EQ(plain.namespaceXML(0x10), L"r:");
    // The base class refuses additional namespaces, and Plain inherits that because it does not
    // override addNamespace.
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>(
        [&] { plain.addNamespace(L"x", L"urn:x"); },
        L"This serializable entity does not support additional namespaces."));
}

// Known prefixes are matched exactly, colon and case included: "kvt:" and "Data:" are refused
// while "kvt" and "data:" pass. An empty prefix or an empty URI is refused with a message of its
// own.
TEST(XMLNamespace, RefusesIncompleteAndKnownNamespaces)
{
    struct Case {
        const wchar_t* prefix;
        const wchar_t* uri;
        const wchar_t* message; // null: accepted
    } cases[] = {
        {L"kvt:", L"urn:a", L"Cannot provide a known KVT namespace to this method."},
        {L"eCommon:", L"urn:a", L"Cannot provide a known KVT namespace to this method."},
        {L"Data:", L"urn:a", L"Cannot provide a known KVT namespace to this method."},
        {L"x", L"", L"The full namespace definition must be provided."},
        {L"", L"urn:a", L"The full namespace definition must be provided."},
        {L"kvt", L"urn:a", nullptr},
        {L"data:", L"urn:a", nullptr},
    };
    for (const Case& c : cases) {
        if (c.message) {
            // The check sits in the constructor, so a refused pair never becomes an object; an
            // accepted one keeps prefix and URI exactly as given.
            EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
                [&] { KVTXMLNamespace(c.prefix, c.uri); }, c.message));
        } else {
            KVTXMLNamespace space(c.prefix, c.uri);
            EXPECT_EQ(space.prefix(), c.prefix);
            EXPECT_EQ(space.uri(), c.uri);
        }
    }
}
