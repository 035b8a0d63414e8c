/*
 * Checks what an exception carries from the throw to the handler: message, function, source unit,
 * line and the name of its class. KVT_THROW records the kvtSourceUnit visible where it is used, so
 * the helpers below throw from differing scopes, while other tests construct exceptions directly
 * to control each argument.
 */
#include "kvtcore/Exception.h"
#include "kvtcore/Vector.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

using namespace KVTCore;

namespace {
const wchar_t* const kvtSourceUnit = L"tests/kvtcore/ExceptionTest";

void raiseMemory() { KVT_THROW(KVTMemoryException, L"Failed to allocate node", "KVTCore::Test::raise"); }

// A class's own unit comes before its file's.
struct OwnUnit {
    static constexpr const wchar_t* kvtSourceUnit = L"tests/kvtcore/OwnUnit";
    static void raise() { KVT_THROW(KVTIOException, L"Own unit", "KVTCore::Test::OwnUnit::raise"); }
};

void raiseVectorPastEnd()
{
    // Index 1 lies past the end of an empty vector. The throw happens inside the vector's own
    // code, so the unit recorded is the vector's and not this file's.
    KVTOrderedVector<int> empty;
    empty.insertAt(1, 5);
}
} // namespace

TEST(Exception, ThrowRecordsItsClassUnitOrElseItsFileUnit)
{
    struct Case {
        void (*raise)();
        const wchar_t* unit;
    };
    const Case cases[] = {
        {raiseMemory, L"tests/kvtcore/ExceptionTest"},
        {OwnUnit::raise, L"tests/kvtcore/OwnUnit"},
        {raiseVectorPastEnd, L"kvtcore/Vector"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            // Without this line a function that returned normally would pass unnoticed.
            // ADD_FAILURE lets the remaining cases run.
            ADD_FAILURE() << "no exception";
        } catch (const KVTException& e) {
            EXPECT_STREQ(e.file(), c.unit);
        }
    }
}

TEST(Exception, MessageIsCutAt511Units)
{
    // Exactly 511 units must survive whole; the 600 below lose their last 89 without an error.
    std::wstring exact(511, L'a');
    KVTIOException whole(exact.c_str(), "f", L"u", 1);
    EXPECT_EQ(std::wstring(whole.message()), exact);

    std::wstring longer(600, L'b');
    KVTIOException cut(longer.c_str(), "f", L"u", 1);
    EXPECT_EQ(std::wcslen(cut.message()), 511u);
    EXPECT_EQ(std::wstring(cut.message()), longer.substr(0, 511));
}

TEST(Exception, NullMessageIsEmpty)
{
    // A null text must still give a readable string, so handlers can use message() without a null
    // check.
    KVTOverflowException e(nullptr, "f", L"u", 3);
    EXPECT_STREQ(e.message(), L"");
    EXPECT_STREQ(e.type(), L"KVTOverflowException");
}

TEST(Exception, CopyKeepsEverything)
{
    KVTStringException e(L"text", "KVTCore::KVTString::_store", L"kvtcore/ansi/String", 42);
    // Throwing by value may copy the object, so a field lost in copying would be missing in the
    // handler.
    KVTStringException c(e);
    EXPECT_STREQ(c.message(), L"text");
    EXPECT_STREQ(c.function(), "KVTCore::KVTString::_store");
    EXPECT_STREQ(c.file(), L"kvtcore/ansi/String");
    EXPECT_EQ(c.line(), 42u);
    EXPECT_STREQ(c.type(), L"KVTStringException");
}

TEST(Exception, BaseCatchesEveryClassAndTypeNamesIt)
{
    try {
        raiseMemory();
        FAIL();
    } catch (const KVTException& e) {
        EXPECT_STREQ(e.type(), L"KVTMemoryException");
        EXPECT_STREQ(e.message(), L"Failed to allocate node");
        EXPECT_STREQ(e.file(), L"tests/kvtcore/ExceptionTest");
    }
    // The parameter keeps the concrete class, because throw uses the static type of its operand.
    // Taking a KVTException here would slice the object and throw the base.
    auto check = [](auto&& ex, const wchar_t* name) {
        try {
            throw ex;
        } catch (const KVTException& e) {
            EXPECT_STREQ(e.type(), name);
        }
    };
// The macro builds the expected name from the class token itself: KVTIOException is both
// constructed and compared as L"KVTIOException", so the two cannot drift apart.
#define KVT_CHECK(T) check(T(L"m", "f", L"u", 1), L## #T)
    KVT_CHECK(KVTIOException);
    KVT_CHECK(KVTMemoryException);
    KVT_CHECK(KVTInvalidArgumentException);
    KVT_CHECK(KVTNotImplementedException);
    KVT_CHECK(KVTOverflowException);
    KVT_CHECK(KVTIllegalStateException);
    KVT_CHECK(KVTDoesNotExistException);
    KVT_CHECK(KVTUnexpectedException);
    KVT_CHECK(KVTStringException);
    KVT_CHECK(KVTInvalidTypeException);
    KVT_CHECK(KVTInvalidPasswordException);
    KVT_CHECK(KVTTypeMismatchException);
    KVT_CHECK(KVTNullPointerException);
#undef KVT_CHECK
}
