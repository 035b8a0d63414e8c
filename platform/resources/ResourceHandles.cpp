/*
 * Finds dialog templates of a module and hands them out through Win32-style resource handles.
 * FindResourceW makes a record on the first request for a module and id and returns its address;
 * later requests get the same handle. LoadResource, LockResource and SizeofResource look a handle
 * up in byHandle first, so one not made here gives a null or zero result instead of being
 * dereferenced. Records are not removed, which lets foundOf return a pointer after it has released
 * the mutex.
 */
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"
#include "platform/resources/Resources.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// One record per module and template: its handle is the record's address.
struct FoundResource {
    // Shared ownership keeps the module alive, so dialog stays valid and the address used as a key
    // in byName cannot be reused by another module.
    std::shared_ptr<const KVTPlatform::ResourceModule> resources;
    const KVTPlatform::DialogTemplate* dialog = nullptr;
};

struct Handles {
    std::mutex mutex;
    std::map<std::pair<const void*, WORD>, std::unique_ptr<FoundResource>> byName;
    std::map<const void*, const FoundResource*> byHandle;
};

Handles& handles()
{
    static Handles* held = new Handles; // handles stay valid to the end
    return *held;
}

// A number, given as one or as "#number"; 0 for a name.
WORD numberOf(LPCWSTR name)
{
    if (name == nullptr)
        return 0;
    if ((reinterpret_cast<std::uintptr_t>(name) >> 16) == 0) // a number itself
        return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    if (name[0] != L'#' || name[1] == 0)
        return 0;
    unsigned value = 0;
    for (LPCWSTR c = name + 1; *c != 0; ++c) {
        // Testing value before the multiplication keeps it from overflowing: "#70000" still
        // reaches 70000 and then fails the test after the loop.
        if (*c < L'0' || *c > L'9' || value > 0xFFFF)
            return 0;
        value = value * 10 + static_cast<unsigned>(*c - L'0');
    }
    return value <= 0xFFFF ? static_cast<WORD>(value) : 0;
}

const FoundResource* foundOf(const void* handle)
{
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.mutex);
    auto at = h.byHandle.find(handle);
    return at == h.byHandle.end() ? nullptr : at->second;
}

} // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (type != RT_DIALOG) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const WORD id = numberOf(name);
    auto resources = KVTPlatform::ResourcesOf(module);
    if (id == 0 || !resources || !resources->dialogs.count(id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    Handles& h = handles();
    std::lock_guard<std::mutex> hold(h.mutex);
    auto& slot = h.byName[{resources.get(), id}];
    if (!slot) {
        slot = std::make_unique<FoundResource>();
        // Taken before the move below, which leaves resources null.
        slot->dialog = &resources->dialogs.at(id);
        slot->resources = std::move(resources);
        h.byHandle.emplace(slot.get(), slot.get());
    }
    return reinterpret_cast<HRSRC>(slot.get());
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    return foundOf(resource) != nullptr ? static_cast<HGLOBAL>(resource) : nullptr;
}

const void* LockResource(HGLOBAL resource)
{
    const FoundResource* found = foundOf(resource);
    return found != nullptr ? found->dialog : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    const FoundResource* found = foundOf(resource);
    return found != nullptr ? static_cast<DWORD>(found->dialog->controls.size()) : 0;
}

BOOL FreeResource(HGLOBAL) { return FALSE; } // nothing to free: the module owns it
