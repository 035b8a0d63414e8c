/*
 * Drives the disable manager over scripted sections and checks its answer, the rows it lists and
 * the texts it shows. Sections feeds it recording sections, while Watched lets the real dialog
 * appear and then reads its controls back into fields. The fixture keeps the registry in memory,
 * loads the ENU resources and supplies a fallback viewer whose product name is the expected
 * caption. A test that expects a dialog scripts the closing action first, then calls Disable and
 * compares the result with what Watched captured.
 */
#include "EnsembleViewer/shell/dialogs/DisableManager.h"

#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/ResourceFormat.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/ui/ListView.h"
#include "tests/support/PictureFolder.h"
#include "platform/kernel/Files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

// Owns the sections it hands out as raw pointers, so it must outlive the manager using them. The
// log is declared before the vector, so it is destroyed after the sections that were built with
// it.
class Sections : public OvDisableSections {
public:
    OvCallLog log;
    std::vector<std::unique_ptr<RecordingSection>> all;
    bool internal = true;

    // The name comes from the size before the push, so the first section is S1. The returned
    // reference stays good when the vector grows, because the vector holds pointers rather than
    // the sections themselves.
    RecordingSection& add(const wchar_t* title, bool printRestricted, bool measureLocked)
    {
        all.push_back(std::make_unique<RecordingSection>(log, "S" + std::to_string(all.size() + 1), KVTCore::KVTString()));
        all.back()->title = KVTCore::KVTString(title);
        all.back()->printRestricted = printRestricted;
        all.back()->measureLocked = measureLocked;
        return *all.back();
    }
    // -1 says that there is no internal viewer, which differs from 0, a document without sections.
    int sectionCount() override { return internal ? static_cast<int>(all.size()) : -1; }
    // Positions count from 0 and are not checked here; the rows of the dialog count from 1.
    OvSection* sectionAt(int position) override { return all[static_cast<std::size_t>(position)].get(); }
};

// Remembers what the dialog showed, and takes its picture once.
class Watched : public CEnsembleDisableManager {
public:
    using CEnsembleDisableManager::CEnsembleDisableManager;
    int shown = 0;
    std::wstring caption, text;
    std::vector<std::wstring> listed;
    // Borrowed, so the string must live until Disable returns; null takes no picture.
    const wchar_t* picture = nullptr;
    // The base call comes first because it creates and fills the controls read below. The captured
    // texts describe the latest showing, while the counter runs over the manager's whole life.
    void ShowDisableDialog() override
    {
        CEnsembleDisableManager::ShowDisableDialog();
        ++shown;
        HWND dialog = dialogWindow();
        wchar_t buffer[512] = {};
        GetWindowTextW(dialog, buffer, 512);
        caption = buffer;
        GetWindowTextW(GetDlgItem(dialog, DisableMessageControl), buffer, 512);
        text = buffer;
        // Without this, the rows of a second showing would be added to those of the first.
        listed.clear();
        HWND list = GetDlgItem(dialog, DisableListControl);
        const auto count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // The zeroed item asks for subitem 0, the first column; the row itself travels in
            // WPARAM.
            LVITEMW item{};
            item.pszText = buffer;
            item.cchTextMax = 512;
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            listed.push_back(buffer);
        }
        // The mask lets the list carry further extended styles without failing the check.
        EXPECT_EQ(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & (LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP),
                  static_cast<LRESULT>(LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP));
        EXPECT_TRUE(SendMessageW(list, LVM_GETUNICODEFORMAT, 0, 0));
        if (picture != nullptr) {
            // Shown from inside its start-up: everything is painted afresh.
            InvalidateRect(dialog, nullptr, TRUE);
            for (int id : {DisableMessageControl, DisableListControl, IDOK, IDCANCEL})
                InvalidateRect(GetDlgItem(dialog, id), nullptr, TRUE);
            EXPECT_TRUE(WriteWindowPng(dialog, picture));
        }
    }
};

class DisableManager : public ::testing::Test {
protected:
    Sections sections;
    KVTComPtr<OvKvtViewerStandIn> fallback;
    HMODULE english = nullptr;

    void SetUp() override
    {
        CoInitialize(nullptr);
        RegistryUseMemory();
        SetModuleFolder(L"" OV_MODULE_FOLDER);
        english = LoadLocaleResourceDll(L"EnsembleViewerRes.dll", nullptr, L"ENU");
        // The exchange installs the new module and returns the one it replaces, which is freed
        // here. TearDown takes the module out again and frees it, so the english member is just a
        // borrowed handle.
        if (HMODULE previous = OvExchangeModuleResourceHandle(english))
            FreeLibrary(previous);
        fallback = KVTComPtr<OvKvtViewerStandIn>::adopt(KVTComObject<IOvKvtViewer>::Create<OvKvtViewerStandIn>());
        fallback->productName = L"Orvane Revisor";
    }
    void TearDown() override
    {
        if (HMODULE left = OvExchangeModuleResourceHandle(nullptr))
            FreeLibrary(left);
        SetModuleFolder(L"");
        CoUninitialize();
    }
    // Builds the expected message from the loaded resources, so the tests hold string ids and no
    // wording.
    std::wstring text(UINT first, UINT second)
    {
        return OvFormatResourceString(LoadLocaleString(english, DisableTextString), LoadLocaleString(english, first),
                                      LoadLocaleString(english, second));
    }
};

} // namespace

TEST_F(DisableManager, AllNoShowsNothing)
{
    sections.add(L"A", false, false);
    sections.add(L"B", false, false);
    Watched manager(nullptr, sections, nullptr, fallback.get());
    EXPECT_TRUE(manager.Disable(1));
    EXPECT_TRUE(manager.Disable(2));
    EXPECT_EQ(manager.shown, 0);
    EXPECT_TRUE(manager.items().empty());
}

TEST_F(DisableManager, AllYesListsEverySectionAndIsPictured)
{
    sections.add(L"A", true, false);
    sections.add(L"B", true, false);
    Watched manager(nullptr, sections, nullptr, fallback.get());
    const std::wstring picture = KVTPlatform::WidePath(KVTTest::PictureFolder() + "/disable-dialog.png");
    manager.picture = picture.c_str();
    // The action must be queued before Disable, because the dialog opens and closes inside that
    // call.
    ScriptUi({UiAction::click(IDOK)});
    EXPECT_FALSE(manager.Disable(1));
    EXPECT_EQ(manager.shown, 1);
    EXPECT_EQ(manager.listed, (std::vector<std::wstring>{L"[1] A", L"[2] B"}));
    EXPECT_EQ(manager.caption, L"Orvane Revisor");
    EXPECT_EQ(manager.text, text(1000, 1001));
    // An empty queue proves that the dialog really took the click.
    EXPECT_EQ(PendingUiActions(), 0u);
}

// Mode 1 picks printRestricted and mode 2 picks measureLocked. B at index 1 is therefore listed as
// [2], and A and C at indexes 0 and 2 as [1] and [3]: the numbers are document positions, not row
// numbers. In each call some section stays off the list, and Disable returns true whichever way
// the dialog is closed.
TEST_F(DisableManager, MixedKeepsDocumentPositionsAndModes)
{
    sections.add(L"A", false, true);
    sections.add(L"B", true, false);
    sections.add(L"C", false, true);
    Watched manager(nullptr, sections, nullptr, fallback.get());
    ScriptUi({UiAction::click(IDCANCEL)});
    EXPECT_TRUE(manager.Disable(1));
    EXPECT_EQ(manager.listed, std::vector<std::wstring>{L"[2] B"});
    ScriptUi({UiAction::close()});
    EXPECT_TRUE(manager.Disable(2));
    EXPECT_EQ(manager.listed, (std::vector<std::wstring>{L"[1] A", L"[3] C"}));
    EXPECT_EQ(manager.text, text(1002, 1003));
    EXPECT_EQ(manager.shown, 2);
    // Mode 0 asks nothing and lists nothing.
    EXPECT_TRUE(manager.Disable(0));
    EXPECT_EQ(manager.shown, 2);
    // A section whose title cannot be read is neither listed nor refusing.
    sections.all[0]->fail("getTitle");
    ScriptUi({UiAction::click(IDOK)});
    EXPECT_TRUE(manager.Disable(2)) << "B still refuses";
    EXPECT_EQ(manager.listed, std::vector<std::wstring>{L"[3] C"});
}

// A has both flags set, so it is the count of -1 that keeps the dialog away. With no fallback
// viewer either, the title stays empty.
TEST_F(DisableManager, WithoutTheInternalViewerNothing)
{
    sections.add(L"A", true, true);
    sections.internal = false;
    Watched manager(nullptr, sections, nullptr, nullptr);
    EXPECT_FALSE(manager.Disable(1));
    EXPECT_EQ(manager.shown, 0);
    EXPECT_EQ(manager.title(), L"");
}
