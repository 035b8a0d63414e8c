/*
 * Interface through which attribute records get their handlers, one virtual getter for each kind
 * of record. The getters are not pure, so a concrete builder overrides those it supports, and a
 * call to one it leaves alone runs the base body. The lines below just declare: a getter added
 * here also needs a definition in a source file, or linking fails.
 */
#pragma once

#include "kvt/publisher/model/HandlerBuilder.h"

// Declared at global scope, as the getters name it unqualified from inside KVTToolkit. Pointers
// need no full definition.
class BBaseOpcodeHandler;

namespace KVTToolkit {

// Hands out handlers for attribute records; the ones a builder does not
// offer throw KVTNotImplementedException.
class KVTAttributeHandlerBuilder {
public:
    virtual ~KVTAttributeHandlerBuilder() = default;
    // Expands to "virtual BBaseOpcodeHandler* getCameraHandler();", so an override must match that
    // signature exactly.
    KVT_HANDLER_GETTER_DECLARE(getCameraHandler)
    KVT_HANDLER_GETTER_DECLARE(getColorHandler)
    KVT_HANDLER_GETTER_DECLARE(getColorMapHandler)
    KVT_HANDLER_GETTER_DECLARE(getColorRGBHandler)
    KVT_HANDLER_GETTER_DECLARE(getEdgePatternHandler)
    KVT_HANDLER_GETTER_DECLARE(getEdgeWeightHandler)
    KVT_HANDLER_GETTER_DECLARE(getFacePatternHandler)
    KVT_HANDLER_GETTER_DECLARE(getHandednessHandler)
    KVT_HANDLER_GETTER_DECLARE(getHeuristicsHandler)
    KVT_HANDLER_GETTER_DECLARE(getLinePatternHandler)
    KVT_HANDLER_GETTER_DECLARE(getLineStyleHandler)
    KVT_HANDLER_GETTER_DECLARE(getLineWeightHandler)
    KVT_HANDLER_GETTER_DECLARE(getMarkerSizeHandler)
    KVT_HANDLER_GETTER_DECLARE(getMarkerSymbolHandler)
    KVT_HANDLER_GETTER_DECLARE(getModellingMatrixHandler)
    KVT_HANDLER_GETTER_DECLARE(getRenderingOptionsHandler)
    KVT_HANDLER_GETTER_DECLARE(getSelectabilityHandler)
    KVT_HANDLER_GETTER_DECLARE(getTextAlignmentHandler)
    KVT_HANDLER_GETTER_DECLARE(getTextFontHandler)
    KVT_HANDLER_GETTER_DECLARE(getTextPathHandler)
    KVT_HANDLER_GETTER_DECLARE(getTextSpacingHandler)
    KVT_HANDLER_GETTER_DECLARE(getUserOptionsHandler)
    KVT_HANDLER_GETTER_DECLARE(getUnicodeOptionsHandler)
    KVT_HANDLER_GETTER_DECLARE(getVisibilityHandler)
    KVT_HANDLER_GETTER_DECLARE(getWindowHandler)
    KVT_HANDLER_GETTER_DECLARE(getWindowFrameHandler)
    KVT_HANDLER_GETTER_DECLARE(getWindowPatternHandler)
    KVT_HANDLER_GETTER_DECLARE(openLocalLightAttributes)
    KVT_HANDLER_GETTER_DECLARE(closeLocalLightAttributes)
    KVT_HANDLER_GETTER_DECLARE(getViewHandler)
};

} // namespace KVTToolkit
