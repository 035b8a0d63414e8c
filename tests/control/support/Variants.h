#pragma once

// Arguments for the control's members by name: VARIANTs that borrow what
// they hold.

#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"

namespace KVTTest {

inline VARIANT Text(BSTR text) { return OvBorrowedText(text); }
inline VARIANT Int(LONG number) { return OvPlainVariant(VT_I4, number); }
inline VARIANT Bool(VARIANT_BOOL on) { return OvPlainVariant(VT_BOOL, on); }

} // namespace KVTTest
