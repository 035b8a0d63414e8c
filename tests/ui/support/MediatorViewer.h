/*
 * Builds a test viewer and fills its mediator list in the order of adding.
 */
#pragma once

// A test viewer owning the mediators a test adds to its list.

#include "EnsembleViewer/ui/framework/UiFramework.h"
#include "tests/support/TestViewer.h"

#include <vector>

namespace KVTTest {

struct MediatorViewer {
    MediatorViewer() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>()) {}
    // The mediators are deleted while the viewer still exists; Release then gives up the reference
    // taken at creation, so pointers from add end here.
    ~MediatorViewer()
    {
        for (OvUiFramework::OvUiMediator* m : owned)
            delete m;
        viewer->Release();
    }
    template <class M>
    M* add()
    {
        auto* m = new M();
        owned.push_back(m);
        viewer->mediatorList.push_back(m);
        return m;
    }
    IEnsembleViewer* internal() { return static_cast<IEnsembleViewer*>(viewer); }
    TestViewer* viewer;
    std::vector<OvUiFramework::OvUiMediator*> owned;
};

} // namespace KVTTest
