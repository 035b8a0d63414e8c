#pragma once

// The class factories of the content browser panes, the text pane and the
// page navigator, under the module's class identifiers and ProgIDs.

#include "platform/com/HResult.h"

HRESULT OvRegisterPaneClasses() noexcept;
