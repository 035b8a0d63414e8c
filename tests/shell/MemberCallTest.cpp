#include "EnsembleViewer/shell/MemberCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

constexpr const wchar_t* Unit = L"tests/shell/MemberCallTest";

// What leaves a member's body comes back as the HRESULT a COM caller reads:
// either kind of failed allocation is E_OUTOFMEMORY, not E_FAIL.
TEST(GuardedCall, EachThrowBecomesItsResult)
{
    struct Case {
        const char* what;
        std::function<HRESULT()> body;
        HRESULT expected;
    };
    const Case cases[] = {
        {"an answer", [] { return S_FALSE; }, S_FALSE},
        {"the language's allocation", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"the library's allocation",
         []() -> HRESULT { throw KVTCore::KVTMemoryException(L"Failed to allocate memory", "body", Unit, __LINE__); }, E_OUTOFMEMORY},
        {"another library error",
         []() -> HRESULT { throw KVTCore::KVTIllegalStateException(L"Not open", "body", Unit, __LINE__); }, E_FAIL},
        {"anything else", []() -> HRESULT { throw std::runtime_error("other"); }, E_FAIL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OvGuardedCall(c.body), c.expected) << c.what;
}

} // namespace
