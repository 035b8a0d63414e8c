#pragma once

// A recorded picture handed out in a TYMED_MFPICT medium: the medium holds
// the record, its pUnkForRelease owns it, ReleaseStgMedium drops it.

#include "platform/com/DataObject.h"
#include "platform/gdi/GdiRecord.h"

namespace KVTPlatform {

HRESULT PutRecordInMedium(const GdiRecordPtr& record, STGMEDIUM* medium);
// The record a medium holds, or null.
GdiRecordPtr RecordInMedium(const STGMEDIUM* medium);

} // namespace KVTPlatform
