#pragma once

// Waits for what opening a package set off in a control on the calling
// (user-interface) thread: the document's load to its end, the shown
// section's load, and whatever both posted, as the fixture's sink hears it.

#include "LoadEnds.h"
#include "WindowFixture.h"

#include "platform/kernel/Files.h"
#include "platform/ui/MessageLoop.h"

namespace KVTTest {

// The fixture's sink, connected now unless it was: the waits below go by
// what it hears, so it is there before the open posts anything.
inline RecordingSink& LoadListener(WindowFixture& fixture)
{
    if (fixture.sink == nullptr)
        fixture.connect();
    return *fixture.sink;
}

// The host names the document, the control is made and opens the file.
inline void NameAndOpen(WindowFixture& fixture, const std::string& path, const wchar_t* documentName)
{
    KVTVariant name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(documentName);
    fixture.host->viewer->PutProperty(13, &name);
    ASSERT_NE(fixture.create(), nullptr);
    LoadListener(fixture);
    KVTBstr source(KVTPlatform::WidePath(path).c_str());
    ASSERT_EQ(fixture.control->put_SourcePath(source), S_OK);
}

// Where the sink's lines stand: taken before a switch, so the settle below
// waits for the switch's own begin rather than judging the earlier load's.
inline std::size_t SwitchMark(const RecordingSink& sink) { return sink.lines.size(); }
inline std::size_t SwitchMark(const WindowFixture& fixture)
{
    return fixture.sink != nullptr ? SwitchMark(*fixture.sink) : 0;
}

// The shown section's load, then the last posts of every load begun, as
// the sink heard them from before the load. With `from` (a switch's mark)
// the switch's begin, its end and the reset after them; without, for a
// change that may or may not switch, whatever has begun.
inline void SettleSectionLoad(COvEnsembleViewer* control, RecordingSink& sink,
                              std::optional<std::size_t> from = std::nullopt)
{
    control->WaitForSectionLoaded();
    EXPECT_EQ(WaitForLoadEnds(control, sink, false, from), L"") << "never came";
}

inline void SettleSectionLoad(WindowFixture& fixture, std::optional<std::size_t> from = std::nullopt)
{
    ASSERT_NE(fixture.sink, nullptr) << "no sink heard the load";
    SettleSectionLoad(fixture.control, *fixture.sink, from);
}

// The document's load, the open's idle event, then as above.
inline void SettleOpen(WindowFixture& fixture)
{
    ASSERT_NE(fixture.sink, nullptr) << "no sink heard the open";
    fixture.control->WaitForDocumentLoaded();
    fixture.control->WaitForSectionLoaded();
    EXPECT_EQ(WaitForLoadEnds(fixture.control, *fixture.sink), L"") << "never came";
}

} // namespace KVTTest
