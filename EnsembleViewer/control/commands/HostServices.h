#pragma once

// What the command handlers ask of the host application: whether it holds
// the viewer's frame, and its numbered services. Each request makes its
// own host application object and lets it go afterwards.

#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/commands/Commands.h"

// True when the host application object can be made and takes the viewer
// over (the object it answers is only released).
bool OvIsHosted(IUnknown* viewer);

// The host window object's service handler for the viewer, or null.
KVTComPtr<IOvServiceHandler> OvHostServiceHandler(IUnknown* viewer, HRESULT* last = nullptr);

// Service `service` with `argument` (may be null) through a new host
// application object: the answer of the last call made (making the
// object, asking for its handler, the request).
HRESULT OvRequestHostService(IUnknown* viewer, LONG service, VARIANT* argument);

// Service 33 (a VT_BOOL, VARIANT_FALSE on entry) through the service
// handler that `source` answers: false when it answers none, else true
// with the value as the host left it.
bool OvAskNavigationShown(IUnknown* source, KVTVariant& answer);

// The command handlers of the frame, navigation, display, file and host
// commands, by name.
const OvCommandHandlers& OvFrameCommandHandlers();
void OvAddNavigationHandlers(OvCommandHandlers& handlers);
void OvAddPaneHandlers(OvCommandHandlers& handlers);
void OvAddDisplayHandlers(OvCommandHandlers& handlers);
void OvAddFileHandlers(OvCommandHandlers& handlers);

// The default items of the context menu (the CONTEXTMENU handler fills an
// empty menu with them).
void OvBuildDefaultContextMenu(IUnknown* viewer);

// The shared first step of the handlers.
inline void OvSetHandled(VARIANT_BOOL* handled, VARIANT_BOOL value = VARIANT_TRUE)
{
    if (handled != nullptr)
        *handled = value;
}
