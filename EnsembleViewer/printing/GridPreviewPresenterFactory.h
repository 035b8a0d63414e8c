#pragma once

// The grid module exports only its preview presenter's build and type;
// this factory gives them the two operations of the other modules'.

#include "EnsembleViewer/shell/PrintSiblingModules.h"

class GridPreviewPresenterFactory : public PreviewPresenterFactory {
public:
    // Null presenter and empty type when the grid module is absent.
    PreviewPresenter* build(IOvEnsembleViewer* viewer, CommonPrintProperties* settings) override
    {
        const OvGridPreviewExports grid = GridPreviewExports();
        return grid.build != nullptr ? grid.build(viewer, settings) : nullptr;
    }
    const wchar_t* type() override
    {
        const OvGridPreviewExports grid = GridPreviewExports();
        return grid.type != nullptr ? grid.type() : L"";
    }
};
