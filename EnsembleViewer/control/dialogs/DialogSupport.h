#pragma once

// What the control's own dialogs and the missing-fonts list share: the
// viewer's members they read by name and the host's product name (the
// file-name rule of their captions is OvUtil::DocumentFileName).
// User-interface thread.

#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/com/Bstr.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <string>

// An item name received compared exactly with a literal of the module
// ("VIEWER"), as with the name constants.
bool OvItemIs(BSTR received, const wchar_t* literal);

// The viewer's client window (its `_ClientWindow`, read by name); a failed
// read answers its code and leaves `window` alone.
HRESULT OvViewerClientWindow(IUnknown* viewer, HWND& window);
// The viewer's state word through its private interface; false when the
// interface or the record is not available.
bool OvViewerStateWord(IUnknown* viewer, std::uint32_t& word);
// The viewer's current section as IOvSection (its `Section`), or null.
KVTComPtr<IUnknown> OvViewerCurrentSection(IUnknown* viewer);
// The product name the host gives for the viewer's window object, or null.
KVTBstr OvHostProductName(IUnknown* viewer);

// The event values as the viewer's receivers read them, whatever the
// VARIANT's type: its 32-bit integer and its 16-bit VARIANT_BOOL.
inline std::int32_t OvVariantInt32(const VARIANT& value) noexcept { return value.lVal; }
inline std::int16_t OvVariantBool(const VARIANT& value) noexcept { return value.boolVal; }
