#pragma once

// The pane controls the navigation page embeds, in the order the dialog
// hands them the viewer: each row's element id and how its control takes
// the viewer (its first interface, else its second).

#include "platform/com/Variant.h"

struct NavigationPaneRow {
    const wchar_t* elementId;
    // Queries the control for the row's interfaces, keeps the one obtained
    // and calls its SetViewer; E_NOINTERFACE when it offers neither.
    HRESULT (*attach)(IDispatch* control, IDispatch* viewer, KVTComPtr<IUnknown>& kept);
};

extern const NavigationPaneRow NavigationPaneRows[12];
// The page navigator's row: its acceptance brings the page command mailbox.
constexpr int PageNavigatorRow = 2;
