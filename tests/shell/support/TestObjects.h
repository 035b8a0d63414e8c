/*
 * Provides a minimal IDispatch object that offers no names or members, for tests that check
 * whether references are released.
 */
#pragma once

#include "platform/com/Unknown.h"

#include <atomic>

namespace OvTest {

// A scripting object that counts the live ones.
class ScriptObject : public KVTComObject<IDispatch> {
public:
    ScriptObject() { ++alive; }
    ~ScriptObject() override { --alive; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
    // References held now.
    ULONG references()
    {
        // Release answers the count that remains, so the pair reads it without changing it; the
        // caller must hold a reference.
        AddRef();
        return Release();
    }

    static inline std::atomic<int> alive{0};
};

} // namespace OvTest
