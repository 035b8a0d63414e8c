/*
 * Runs the disable manager over the viewer's sections in two passes and sets the print command
 * from the first.
 */
#include "EnsembleViewer/control/ControlDisable.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/shell/NameConstants.h"

OvViewerDisableSections::OvViewerDisableSections(IUnknown* viewer)
{
    KVTComPtr<IOvEnsembleViewerPrivate> inner;
    if (viewer == nullptr || FAILED(viewer->QueryInterface(IID_IOvEnsembleViewerPrivate, inner.outVoid())) || !inner)
        return;
    // The pointer comes back as a plain VT_BYREF without a reference of its own, so this object
    // must not outlive the viewer.
    VARIANT object{};
    if (SUCCEEDED(inner->get_CObject(&object)) && object.vt == VT_BYREF)
        _internal = static_cast<IEnsembleViewer*>(object.byref);
}

// -1 tells an unreachable viewer from one with no sections.
int OvViewerDisableSections::sectionCount() { return _internal != nullptr ? _internal->GetSectionCount() : -1; }

OvSection* OvViewerDisableSections::sectionAt(int position)
{
    return _internal != nullptr ? _internal->GetSectionAt(position) : nullptr;
}

void COvEnsembleViewer::RunDisablePasses()
{
    IUnknown* viewer = static_cast<IOvEnsembleViewer*>(this);
    OvViewerDisableSections sections(viewer);
    CEnsembleDisableManager manager(viewer, sections, m_hWnd, m_hostViewer);
    // Pass 1's answer: some section may be printed.
    const bool printable = manager.Disable(1);
    // Unlocked first so the new state can be set, then locked again if nothing may be printed.
    m_commandMap.setLocked(OvName_PRINT, false);
    SetCommandEnabled(OvName_PRINT, printable ? VARIANT_TRUE : VARIANT_FALSE);
    m_commandMap.setLocked(OvName_PRINT, !printable);
    manager.Disable(2);
}
