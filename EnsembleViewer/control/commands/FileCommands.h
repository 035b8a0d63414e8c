#pragma once

#include "platform/com/Bstr.h"

// The name SAVEAS suggests for a document path or URL: its last part
// without parameters, "%20" read as a space; null when nothing is left.
BSTR OvSuggestedFileName(BSTR documentName);
