#pragma once

// The section types as the control's section lists name them.

#include "kvt/package/SectionKinds.h"
#include "kvtcore/String.h"

namespace KVTTest {

inline const KVTCore::KVTString Sheet(KVTToolkit::KVTLaminaSectionType);
inline const KVTCore::KVTString Model(KVTToolkit::KVTCorpusSectionType);
inline const KVTCore::KVTString Data(KVTToolkit::KVTDataSectionType);

} // namespace KVTTest
