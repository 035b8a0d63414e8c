#pragma once

// The "BATCHPRINT" command: the print manager shows the batch-print
// module's user interface. E_FAIL, doing nothing, without the control.

#include "platform/com/Variant.h"
#include "platform/ui/Window.h"

HRESULT OvBatchPrintCommand(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled);
