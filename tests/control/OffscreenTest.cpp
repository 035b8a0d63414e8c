#include "tests/support/PngPixels.h"
#include "support/WindowFixture.h"

#include "EnsembleViewer/documents/OvDocument.h"
#include "kvt/package/Bookmark.h"
#include "platform/gdi/RecordMedium.h"
#include "platform/kernel/Files.h"
#include "tests/kvtapp/support/PackageBuilder.h"

#include <algorithm>
#include <filesystem>
#include <string>

using namespace KVTTest;

namespace {

using KVTPlatform::WidePath;

// Gives an empty string when no section is current, so a test can compare ids without a null
// check. The length comes from unitCount, not from a terminator.
std::wstring CurrentId(COvEnsembleViewer* control)
{
    if (control->m_currentSection == nullptr)
        return L"";
    KVTCore::KVTString id;
    control->m_currentSection->getId(id);
    return std::wstring(static_cast<const wchar_t*>(id), id.unitCount());
}

struct OffscreenTest : WindowFixture {
    PackageScratch::ScratchFolder folder;
    std::wstring package;
    // The one request the control accepts in these tests: a metafile picture of the whole content
    // (index -1), handed over as TYMED_MFPICT.
    FORMATETC picture{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};

    OffscreenTest()
    {
        package = WidePath(folder.file("three.kvt"));
        PackageBuilder()
            .section("S1", LaminaType)
            .section("S2", LaminaType)
            .section("M1", CorpusType)
            .section("G", LaminaGlobalType)
            .write(folder.file("three.kvt"));
        control = MakeControl();
    }
    // Leaves a source waiting as a host would before any window exists: S_FALSE means the path was
    // kept but not opened. The parameters go straight into slot 1, whose old string is freed first
    // because the control owns it.
    void pending(const wchar_t* parameters)
    {
        KVTBstr path(package.c_str());
        EXPECT_EQ(control->put_SourcePath(path), S_FALSE);
        SysFreeString(control->m_parameterStrings[1]);
        control->m_parameterStrings[1] = parameters != nullptr ? SysAllocString(parameters) : nullptr;
    }
    int documentsMade() const
    {
        int made = 0;
        for (const auto& line : log.lines())
            made += line.find(".createSectionLoader") != std::string::npos ? 1 : 0;
        return made;
    }
};

TEST_F(OffscreenTest, OtherMediaAreRefused)
{
    // The clipboard format is right, but none of the offered media is TYMED_MFPICT, and that alone
    // is enough for a refusal.
    FORMATETC metafile{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_ENHMF | TYMED_GDI};
    STGMEDIUM medium{};
    EXPECT_EQ(control->GetData(&metafile, &medium), DV_E_FORMATETC);
    // The refusal comes before any work: no call was logged and no presenter was made.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(control->m_presenters.empty());
    EXPECT_EQ(control->GetData(nullptr, &medium), DV_E_FORMATETC);
    EXPECT_EQ(control->GetDataHere(&picture, &medium), E_NOTIMPL);
    EXPECT_EQ(control->QueryGetData(&picture), E_NOTIMPL);
}

TEST_F(OffscreenTest, WindowlessOpensThePendingSourceOnce)
{
    // %5C is an escaped backslash, so the value reads S2\descriptor.xml and the part before the
    // backslash names the section.
    pending(L"page=S2%5Cdescriptor.xml");
    STGMEDIUM medium{};
    ASSERT_EQ(control->GetData(&picture, &medium), S_OK);
    EXPECT_FALSE(control->m_selectionSuppressed);
    // Four sections were written but three are counted: the one of LaminaGlobalType is left out.
    EXPECT_EQ(control->GetSectionCount(), 3);
    EXPECT_EQ(CurrentId(control), L"S2");
    const KVTPlatform::GdiRecordPtr record = KVTPlatform::RecordInMedium(&medium);
    ASSERT_TRUE(record);
    const std::string png = KVTTest::PictureFolder() + "/offscreen-windowless.png";
    EXPECT_TRUE(KVTPlatform::WriteRecordPng(*record, WidePath(png).c_str()));
    // After S_OK the medium belongs to the caller, so each successful request is paired with a
    // release.
    ReleaseStgMedium(&medium);
    ASSERT_NE(control->m_document, nullptr);
    EXPECT_EQ(control->m_presenters.size(), 2u); // the sheet and model presenters, no grid
    // Opening moves the path into slot 1 of the source strings. That is how a later request knows
    // that the same path is already open.
    EXPECT_EQ(TextOf(control->m_sourceStrings[1]), package);
    EXPECT_EQ(control->m_parameterStrings[2], nullptr);
    OvDocument* opened = control->m_document;
    // A second request opens nothing: the pending path was taken over; the
    // same path given again is not opened again either.
    if (control->GetData(&picture, &medium) == S_OK)
        ReleaseStgMedium(&medium);
    KVTBstr path(package.c_str());
    control->put_SourcePath(path);
    if (control->GetData(&picture, &medium) == S_OK)
        ReleaseStgMedium(&medium);
    EXPECT_EQ(control->m_document, opened);
}

// A windowless control whose open document lists three sections.
struct ListedSections : OffscreenTest {
    // The fixture owns the sections; the control's two maps and its current section hold plain
    // pointers to them.
    std::vector<std::unique_ptr<RecordingSection>> sections;
    ListedSections()
    {
        pending(nullptr);
        STGMEDIUM medium{};
        control->GetData(&picture, &medium); // opens the document
        ReleaseStgMedium(&medium);
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
        // Listed out of plot order on purpose: S2 comes first here, but S1 has the lowest order,
        // 1.0. The position in this list is also the index into sections, so sections[2] is M1.
        const std::pair<const char*, double> listed[] = {{"S2", 2.0}, {"S1", 1.0}, {"M1", 3.0}};
        for (const auto& [id, order] : listed) {
            const KVTCore::KVTString type(id[0] == 'M' ? CorpusType.c_str() : LaminaType.c_str());
            sections.push_back(std::make_unique<RecordingSection>(log, id, type, order));
            control->m_sectionsByName.emplace(KVTCore::KVTString(id), sections.back().get());
            control->m_sectionsInOrder.emplace(order, sections.back().get());
        }
        // Opening the document made a section current. Left in place, it would be chosen whenever
        // the parameters name none.
        control->m_currentSection = nullptr;
        control->m_currentPresenter = nullptr;
    }
    // The control outlives this fixture's members, so its pointers are dropped here, before the
    // sections vector is destroyed.
    ~ListedSections() override
    {
        control->m_currentSection = nullptr;
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
    }
    // The document is already open, so a call only picks a section and draws it. The caller
    // releases the medium after S_OK.
    HRESULT render(const wchar_t* parameters, STGMEDIUM& medium)
    {
        SysFreeString(control->m_parameterStrings[1]);
        control->m_parameterStrings[1] = parameters != nullptr ? SysAllocString(parameters) : nullptr;
        return control->GetData(&picture, &medium);
    }
};

TEST_F(ListedSections, ThePageNamedIsLoadedAndDrawn)
{
    STGMEDIUM medium{};
    // When both names are given, page wins over section: S2 is drawn, not S1.
    ASSERT_EQ(render(L"section=S1&page=S2%5Cdescriptor.xml&zoom=2", medium), S_OK);
    EXPECT_EQ(CurrentId(control), L"S2");
    EXPECT_NE(control->m_sectionLoader, nullptr);
    const KVTPlatform::GdiRecordPtr record = KVTPlatform::RecordInMedium(&medium);
    ASSERT_TRUE(record);
    EXPECT_GT(record->size(), 0u);
    const std::string png = KVTTest::PictureFolder() + "/offscreen-page.png";
    EXPECT_TRUE(KVTPlatform::WriteRecordPng(*record, WidePath(png).c_str()));
    ReleaseStgMedium(&medium);
    EXPECT_EQ(medium.tymed, TYMED_NULL);
    // The rest of the parameters were applied.
    bool applied = false;
    for (const auto& line : log.lines())
        applied = applied || (line.find("applyParameters") != std::string::npos && line.find("zoom") != std::string::npos);
    EXPECT_TRUE(applied);
}

TEST_F(ListedSections, WithoutANameTheCurrentElseTheFirstInPlotOrder)
{
    STGMEDIUM medium{};
    // Nothing names a section and none is current, so the lowest key in m_sectionsInOrder decides:
    // S1 at 1.0, although S2 was inserted first.
    ASSERT_EQ(render(L"zoom=2", medium), S_OK);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(CurrentId(control), L"S1");
    // With a current section set, plot order no longer matters: M1 is drawn although it comes
    // last.
    control->m_currentSection = sections[2].get();
    ASSERT_EQ(render(nullptr, medium), S_OK);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(CurrentId(control), L"M1");
    // An unknown name falls back the same way.
    ASSERT_EQ(render(L"page=nothing", medium), S_OK);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(CurrentId(control), L"M1");
}

// A render replaces the loader of the one before it, asking it to stop
// first as an abort does.
TEST_F(ListedSections, ARenderCancelsTheLoaderItReplaces)
{
    STGMEDIUM medium{};
    ASSERT_EQ(render(L"page=S1", medium), S_OK);
    ReleaseStgMedium(&medium);
    const auto* first = dynamic_cast<const OvRecorder*>(control->m_sectionLoader);
    ASSERT_NE(first, nullptr);
    // The name is copied while the first loader is still the current one. The next render replaces
    // it, and the pointer must not be used after that.
    const std::string cancelled = first->name() + ".cancel";
    ASSERT_EQ(render(L"page=S2", medium), S_OK);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(CurrentId(control), L"S2");
    const auto& lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), cancelled), lines.end());
}

TEST_F(ListedSections, PresenterFailureIsSFalse)
{
    STGMEDIUM medium{};
    // The fixture cleared the current presenter, so one successful render is needed before there
    // is a presenter to make fail.
    ASSERT_EQ(render(L"page=M1", medium), S_OK);
    ReleaseStgMedium(&medium);
    static_cast<RecordingPresenter*>(control->m_currentPresenter)->fail("getData");
    // The failure comes out as S_FALSE, which SUCCEEDED accepts. Callers have to compare with S_OK
    // before they use the medium.
    EXPECT_EQ(render(L"page=M1", medium), S_FALSE);
}

TEST_F(OffscreenTest, WithAWindowOnlyThePresenterIsAsked)
{
    ASSERT_NE(create(), nullptr);
    control->m_currentPresenter = nullptr;
    STGMEDIUM medium{};
    EXPECT_EQ(control->GetData(&picture, &medium), S_FALSE);
    // Emptied so that the single line expected below can only come from the next GetData: no
    // loader, no opening, just the presenter.
    log.clear();
    control->m_currentPresenter = control->m_presenters.begin()->second;
    EXPECT_EQ(control->GetData(&picture, &medium), S_OK);
    ReleaseStgMedium(&medium);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(".getData"), std::string::npos);
}

TEST_F(OffscreenTest, ANewDocumentStartsWithoutBookmarks)
{
    // The host viewer names the document; without it none is made.
    KVTVariant name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(L"three");
    host->viewer->PutProperty(13, &name);
    ASSERT_NE(create(), nullptr);
    KVTToolkit::KVTBookmark root;
    root.addChildBookmark(new KVTToolkit::KVTBookmark());
    BookmarksFoundMessage found(&root);
    // The message is delivered by hand, which gives the control bookmarks before any document is
    // open. The check that follows proves they were there to be lost.
    control->handle(found);
    KVTComPtr<IDispatch> bookmarks;
    ASSERT_EQ(control->get_Bookmarks(bookmarks.out()), S_OK);
    EXPECT_TRUE(bookmarks);
    KVTBstr path(package.c_str());
    ASSERT_EQ(control->put_SourcePath(path), S_OK);
    // Asked before the load is waited for: the old bookmarks are gone as soon as put_SourcePath
    // returns. Having none is S_OK with an empty pointer, not an error.
    EXPECT_EQ(control->get_Bookmarks(bookmarks.out()), S_OK);
    EXPECT_FALSE(bookmarks);
    // The load is still running here; it is finished and its messages are handled before the
    // fixture is torn down.
    control->WaitForDocumentLoaded();
    Pump();
}

TEST_F(OffscreenTest, AdviseThroughTheHolder)
{
    EXPECT_EQ(control->DUnadvise(1), OLE_E_NOCONNECTION);
    struct Sink : KVTComObject<IAdviseSink> {
        void OnDataChange(FORMATETC*, STGMEDIUM*) override { ++changes; }
        void OnViewChange(DWORD, LONG) override {}
        void OnSave() override {}
        void OnClose() override {}
        int changes = 0;
    };
    // Create returns a reference that adopt takes over without adding another.
    auto sink = KVTComPtr<Sink>::adopt(KVTComObject<IAdviseSink>::Create<Sink>());
    DWORD connection = 0;
    EXPECT_EQ(control->DAdvise(&picture, 0, sink.get(), &connection), S_OK);
    EXPECT_EQ(connection, 1u);
    control->m_dataAdviseHolder->SendOnDataChange(control, 0, 0);
    EXPECT_EQ(sink->changes, 1);
    EXPECT_EQ(control->DUnadvise(connection), S_OK);
    // A connection number is good for one DUnadvise; the second gets the same answer as a number
    // that was never given out.
    EXPECT_EQ(control->DUnadvise(connection), OLE_E_NOCONNECTION);
}

} // namespace
