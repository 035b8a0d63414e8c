#pragma once

// Waits for what opening a package set off in a control on the calling
// (user-interface) thread: the document's load to its end, the shown
// section's load, and whatever both posted.

#include "WindowFixture.h"

#include "platform/kernel/Files.h"
#include "platform/ui/MessageLoop.h"

namespace KVTTest {

// The host names the document, the control is made and opens the file.
inline void NameAndOpen(WindowFixture& fixture, const std::string& path, const wchar_t* documentName)
{
    KVTVariant name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(documentName);
    fixture.host->viewer->PutProperty(13, &name);
    ASSERT_NE(fixture.create(), nullptr);
    KVTBstr source(KVTPlatform::WidePath(path).c_str());
    ASSERT_EQ(fixture.control->put_SourcePath(source), S_OK);
}

inline void SettleSectionLoad(COvEnsembleViewer* control)
{
    control->WaitForSectionLoaded();
    for (int i = 0; i < 3; ++i) {
        KVTPlatform::WaitWithMessageLoop(control->m_openIdle, 20);
        PumpMessages();
    }
}

inline void SettleOpen(COvEnsembleViewer* control)
{
    control->WaitForDocumentLoaded();
    // Ready comes before the load's end: wait for its completion too.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 1000 && control->m_state->test(OvViewerDocumentLoading); ++i)
        KVTPlatform::WaitWithMessageLoop(never, 5);
    CloseHandle(never);
    SettleSectionLoad(control);
}

} // namespace KVTTest
