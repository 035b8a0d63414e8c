/*
 * Plays the 3D-mouse driver against one locked state: a script, a call list, the open handles and
 * an initialised flag. A client calls SiInitialize, puts its window in the open data with
 * SiOpenWinInit, and calls SiOpen; for a window message it calls SiGetEventWinInit and then
 * SiGetEvent, and it ends with SiClose and SiTerminate. These calls log themselves before they can
 * fail, so refused ones are listed too. SiButtonPressed only reads the event it is given, with no
 * lock and no log entry.
 */
#include "platform/spacemouse/SpaceMouse.h"

#include <memory>
#include <mutex>
#include <set>

struct KVTSiDevice {
    HWND window = nullptr;
};

namespace {

struct Driver {
    std::mutex mutex;
    KVTPlatform::SpaceMouse::Script script;
    std::vector<std::string> calls;
    std::set<KVTSiDevice*> devices;
    bool initialised = false;
};

Driver& driver()
{
    static Driver* one = new Driver();
    return *one;
}

// Looked up afresh each time, so a driver window that closes after SiInitialize makes the next
// SiOpen fail.
bool installed() { return FindWindowW(SpaceWareDriverClass, nullptr) != nullptr; }

} // namespace

SpwRetVal SiInitialize()
{
    const bool present = installed();
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.calls.emplace_back("SiInitialize");
    // A failed attempt also clears the flag left by an earlier success.
    d.initialised = present;
    return present ? SPW_NO_ERROR : SI_NO_DRIVER;
}

void SiTerminate()
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.calls.emplace_back("SiTerminate");
    // Only the flag changes: open devices stay in the set until SiClose.
    d.initialised = false;
}

void SiOpenWinInit(SiOpenData* data, HWND window)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.calls.emplace_back("SiOpenWinInit");
    if (data != nullptr)
        data->window = window;
}

SiHdl SiOpen(const char* application, int device, SiTypeMask* mask, int mode, SiOpenData* data)
{
    const bool present = installed();
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.calls.push_back("SiOpen " + std::string(application != nullptr ? application : "") + " " +
                      std::to_string(device) + " " + (mask != nullptr ? "mask" : "0") + " " + std::to_string(mode));
    if (!present || !d.initialised || d.script.openFails || data == nullptr || !IsWindow(data->window))
        return nullptr;
    auto* handle = new KVTSiDevice{data->window};
    d.devices.insert(handle);
    return handle;
}

SpwRetVal SiClose(SiHdl device)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.calls.emplace_back("SiClose");
    // The handle is looked up by address and not dereferenced, so an unknown or already closed one
    // gets SI_BAD_HANDLE and is not deleted twice.
    if (d.devices.erase(device) == 0)
        return SI_BAD_HANDLE;
    delete device;
    return SPW_NO_ERROR;
}

void SiGetEventWinInit(SiGetEventData* data, UINT message, WPARAM wParam, LPARAM lParam)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.calls.emplace_back("SiGetEventWinInit");
    if (data != nullptr)
        *data = SiGetEventData{message, wParam, lParam};
}

SpwRetVal SiGetEvent(SiHdl device, int, SiGetEventData* data, SiSpwEvent* event)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.calls.emplace_back("SiGetEvent");
    if (d.devices.count(device) == 0)
        return SI_BAD_HANDLE;
    if (data == nullptr || event == nullptr)
        return SI_BAD_VALUE;
    // Another message leaves the waiting event in the queue for a later call.
    if (d.script.eventMessage != 0 && data->msg != d.script.eventMessage)
        return SI_NOT_EVENT;
    if (d.script.events.empty())
        return SI_NOT_EVENT;
    *event = d.script.events.front();
    d.script.events.pop_front();
    return SI_IS_EVENT;
}

int SiButtonPressed(const SiSpwEvent* event)
{
    if (event == nullptr || event->type != SI_BUTTON_EVENT)
        return SI_NO_BUTTON;
    // With data[0] = 6, bit 0 is clear and bit 1 is set, so the answer is button 2.
    const auto bits = static_cast<unsigned long>(event->data[0]);
    for (int button = 0; button < 32; ++button)
        if ((bits >> button) & 1u)
            return button + 1;
    return SI_NO_BUTTON;
}

namespace KVTPlatform::SpaceMouse {

void SetScript(Script script)
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    // The initialised flag and the open devices carry over to the new script.
    d.script = std::move(script);
    d.calls.clear();
}

std::vector<std::string> Calls()
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    return d.calls;
}

int OpenDevices()
{
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.mutex);
    return static_cast<int>(d.devices.size());
}

} // namespace KVTPlatform::SpaceMouse
