#pragma once

// The 3D-mouse driver's SDK: present only while the driver runs, which
// shows itself by a top-level window of the class "SpaceWare Driver
// Class". Its calls then follow a script a test sets (what SiOpen and
// SiGetEvent answer, the events waiting) and are written to a call list.
// Any thread; one lock.

#include "platform/ui/Window.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct KVTSiDevice;
using SiHdl = KVTSiDevice*;

enum SpwRetVal : int {
    SPW_NO_ERROR = 0,
    SPW_ERROR = 1,
    SI_BAD_HANDLE = 2,
    SI_BAD_VALUE = 4,
    SI_IS_EVENT = 5,
    SI_SKIP_EVENT = 6,
    SI_NOT_EVENT = 7,
    SI_NO_DRIVER = 8,
    SI_UNINITIALIZED = 11,
};

constexpr int SI_ANY_DEVICE = -1;
constexpr int SI_EVENT = 1;
constexpr int SI_BUTTON_EVENT = 1;
constexpr int SI_MOTION_EVENT = 2;
constexpr int SI_ZERO_EVENT = 4;
constexpr int SI_NO_BUTTON = 0;
inline constexpr const wchar_t* SpaceWareDriverClass = L"SpaceWare Driver Class";

struct SiOpenData {
    HWND window = nullptr;
};
struct SiGetEventData {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
struct SiTypeMask {
    std::uint8_t mask[8] = {};
};
struct SiSpwEvent {
    int type = 0;
    // Motion: x, y, z, rx, ry, rz, period; buttons: the pressed bits in [0].
    long data[7] = {};
};

// SPW_NO_ERROR while the driver runs, SI_NO_DRIVER otherwise.
SpwRetVal SiInitialize();
void SiTerminate();
void SiOpenWinInit(SiOpenData* data, HWND window);
// A device handle, or null (no driver, not initialised, or the script says so).
SiHdl SiOpen(const char* application, int device, SiTypeMask* mask, int mode, SiOpenData* data);
SpwRetVal SiClose(SiHdl device);
void SiGetEventWinInit(SiGetEventData* data, UINT message, WPARAM wParam, LPARAM lParam);
// SI_IS_EVENT with the next scripted event when the message is the
// driver's and one waits; SI_NOT_EVENT otherwise.
SpwRetVal SiGetEvent(SiHdl device, int flags, SiGetEventData* data, SiSpwEvent* event);
// The number (from 1) of the lowest button pressed in a button event,
// SI_NO_BUTTON for none or for another event.
int SiButtonPressed(const SiSpwEvent* event);

namespace KVTPlatform::SpaceMouse {

struct Script {
    bool openFails = false;
    // The window message the driver's events arrive as (0: any).
    UINT eventMessage = 0;
    std::deque<SiSpwEvent> events;
};

// Replaces the script and empties the call list.
void SetScript(Script script);
// "SiInitialize", "SiOpenWinInit", "SiOpen Orvane Ensem Viewer -1 0 1",
// "SiClose", "SiTerminate", "SiGetEventWinInit", "SiGetEvent", in order.
std::vector<std::string> Calls();
// Devices open now.
int OpenDevices();

} // namespace KVTPlatform::SpaceMouse
