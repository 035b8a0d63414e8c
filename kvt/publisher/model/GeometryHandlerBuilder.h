/*
 * Interface through which geometry records, lights and clipping among them, get their handlers. As
 * the getters are virtual without being pure, a derived builder can be instantiated with a few
 * overrides, and what it leaves out shows up as an exception at run time, not as a compile error.
 */
#pragma once

#include "kvt/publisher/model/HandlerBuilder.h"

// Stays outside the namespace: declared inside it, the name would mean a different class,
// KVTToolkit::BBaseOpcodeHandler.
class BBaseOpcodeHandler;

namespace KVTToolkit {

// Hands out handlers for geometry records; the ones a builder does not
// offer throw KVTNotImplementedException.
class KVTGeometryHandlerBuilder {
public:
    // Virtual, so that a derived builder can be deleted through a pointer to this interface.
    virtual ~KVTGeometryHandlerBuilder() = default;
    KVT_HANDLER_GETTER_DECLARE(getAreaLightHandler)
    KVT_HANDLER_GETTER_DECLARE(getCircleHandler)
    KVT_HANDLER_GETTER_DECLARE(getCircularArcHandler)
    KVT_HANDLER_GETTER_DECLARE(getCircularChordHandler)
    KVT_HANDLER_GETTER_DECLARE(getCircularWedgeHandler)
    KVT_HANDLER_GETTER_DECLARE(getClipRectangleHandler)
    KVT_HANDLER_GETTER_DECLARE(getClipRegionHandler)
    KVT_HANDLER_GETTER_DECLARE(getCuttingPlaneHandler)
    KVT_HANDLER_GETTER_DECLARE(getCylinderHandler)
    KVT_HANDLER_GETTER_DECLARE(getDistantLightHandler)
    KVT_HANDLER_GETTER_DECLARE(getEllipseHandler)
    KVT_HANDLER_GETTER_DECLARE(getEllipticalArcHandler)
    KVT_HANDLER_GETTER_DECLARE(getGlyphDefinitionHandler)
    KVT_HANDLER_GETTER_DECLARE(getGridHandler)
    KVT_HANDLER_GETTER_DECLARE(getImageHandler)
    KVT_HANDLER_GETTER_DECLARE(getLineHandler)
    KVT_HANDLER_GETTER_DECLARE(getLocalLightHandler)
    KVT_HANDLER_GETTER_DECLARE(getMarkerHandler)
    KVT_HANDLER_GETTER_DECLARE(getMeshHandler)
    KVT_HANDLER_GETTER_DECLARE(getNURBSCurveHandler)
    KVT_HANDLER_GETTER_DECLARE(getNURBSSurfaceHandler)
    KVT_HANDLER_GETTER_DECLARE(getPolyCylinderHandler)
    KVT_HANDLER_GETTER_DECLARE(getPolygonHandler)
    KVT_HANDLER_GETTER_DECLARE(getPolylineHandler)
    KVT_HANDLER_GETTER_DECLARE(getShellHandler)
    KVT_HANDLER_GETTER_DECLARE(getSphereHandler)
    KVT_HANDLER_GETTER_DECLARE(getSpotLightHandler)
    KVT_HANDLER_GETTER_DECLARE(getTextHandler)
    KVT_HANDLER_GETTER_DECLARE(getTextWithEncodingHandler)
};

} // namespace KVTToolkit
