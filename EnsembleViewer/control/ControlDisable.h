#pragma once

// The disable manager's view of a viewer's sections: the viewer's internal
// interface, reached through its private interface's CObject.

#include "EnsembleViewer/control/ControlInterfaces.h"
#include "EnsembleViewer/shell/dialogs/DisableManager.h"

class OvViewerDisableSections : public OvDisableSections {
public:
    explicit OvViewerDisableSections(IUnknown* viewer);
    int sectionCount() override;
    OvSection* sectionAt(int position) override;

private:
    IEnsembleViewer* _internal = nullptr;
};
