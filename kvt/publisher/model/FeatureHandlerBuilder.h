#pragma once

#include "kvt/publisher/model/HandlerBuilder.h"

class BBaseOpcodeHandler;

namespace KVTToolkit {

// Hands out handlers for texture records; the ones a builder does not
// offer throw KVTNotImplementedException.
class KVTFeatureHandlerBuilder {
public:
    virtual ~KVTFeatureHandlerBuilder() = default;
    KVT_HANDLER_GETTER_DECLARE(getTextureHandler)
    KVT_HANDLER_GETTER_DECLARE(getTextureMatrixHandler)
};

} // namespace KVTToolkit
