#pragma once

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <typeinfo>

namespace KVTTest {

inline std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

inline std::string Narrow(const KVTCore::KVTString& text)
{
    return Narrow(static_cast<const wchar_t*>(text));
}

// Succeeds when action throws exactly E with exactly the given message.
template <class E, class Action>
::testing::AssertionResult ThrowsKVT(Action&& action, const wchar_t* message)
{
    try {
        action();
    } catch (const KVTCore::KVTException& e) {
        if (typeid(e) != typeid(E))
            return ::testing::AssertionFailure() << "threw " << Narrow(e.type());
        if (std::wcscmp(e.message(), message) != 0)
            return ::testing::AssertionFailure() << "message \"" << Narrow(e.message()) << "\"";
        return ::testing::AssertionSuccess();
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something outside the family";
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

} // namespace KVTTest
