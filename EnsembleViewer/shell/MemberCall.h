#pragma once

// Calls of automation members by name, as one module object calls
// another's IDispatch. Arguments travel in declaration order (DISPPARAMS
// holds them reversed); a property put takes its value as the last one.

#include "kvtcore/Exception.h"
#include "platform/com/Variant.h"

#include <initializer_list>
#include <new>

// The access of a member, as IDispatch::Invoke's flags name it.
constexpr WORD OvGet = DISPATCH_PROPERTYGET;
constexpr WORD OvPut = DISPATCH_PROPERTYPUT;
constexpr WORD OvMethod = DISPATCH_METHOD;

// Calls `name` on the object through GetIDsOfNames and Invoke with the
// arguments in declaration order.
HRESULT OvCallMember(IDispatch* object, const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                     VARIANT* result);
// The same on whatever object answers IDispatch (E_NOINTERFACE else); a
// null result drops the answer.
HRESULT OvCallObjectMember(IUnknown* object, const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments,
                           VARIANT* result);

// Runs a member's body: no exception leaves a COM method (a failed
// allocation, the library's or the language's, is E_OUTOFMEMORY, anything
// else E_FAIL).
template <class Body>
HRESULT OvGuardedCall(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const KVTCore::KVTMemoryException&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
