static const wchar_t* const kvtSourceUnit = L"kvt/publisher/model/FeatureHandlerBuilder";

#include "kvt/publisher/model/FeatureHandlerBuilder.h"

#include "kvtcore/Exception.h"

KVT_HANDLER_GETTER_REFUSE(KVTFeatureHandlerBuilder, getTextureHandler)
KVT_HANDLER_GETTER_REFUSE(KVTFeatureHandlerBuilder, getTextureMatrixHandler)
