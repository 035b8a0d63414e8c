#pragma once

// The command ids the panes' accelerator tables produce, run as the viewer
// commands of the control's command map. The panes and the navigation pane
// pass here the WM_COMMAND ids they do not handle themselves.

#include "EnsembleViewer/shell/HostObjects.h"
#include "platform/com/Unknown.h"

#include <cstdint>

// The host's window object of a viewer (or, with `control`, of a pane
// control), asked of a new host user-interface object; null when either
// cannot be had.
KVTComPtr<HostWindow> OvHostWindowOf(IUnknown* object, bool control);

// The viewer command of an id, or null for an id outside the table.
const wchar_t* AcceleratorCommandName(std::uint32_t id) noexcept;

// Runs the id's command on the viewer (through its ExecuteCommand by name)
// and answers that call's HRESULT; 1 for an id outside the table or a null
// viewer. "OPEN" (901) runs only when the host application's user-interface
// object can be made and gives a window object for this viewer; otherwise
// the answer is 0 and nothing runs. A command text that cannot be had
// throws KVTMemoryException.
std::int32_t ExecuteAcceleratorCommand(IUnknown* viewer, std::uint32_t id);
