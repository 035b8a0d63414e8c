// Base bodies of the two texture getters, which throw unless a derived builder overrides them.
#define KVT_SOURCE_UNIT L"kvt/publisher/model/FeatureHandlerBuilder"

#include "kvt/publisher/model/FeatureHandlerBuilder.h"

#include "kvtcore/Exception.h"

KVT_HANDLER_GETTER_REFUSE(KVTFeatureHandlerBuilder, getTextureHandler)
KVT_HANDLER_GETTER_REFUSE(KVTFeatureHandlerBuilder, getTextureMatrixHandler)
