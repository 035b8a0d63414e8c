// The host's recent files, published to the container as "MRUCOMPLETE".

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

void COvEnsembleViewer::AddRecentFile(const wchar_t*) {}
void COvEnsembleViewer::_executeQueuedCommand(BSTR) {}
void COvEnsembleViewer::_applyQueuedParameters(BSTR) {}
