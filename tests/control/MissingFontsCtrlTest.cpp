#include "support/ControlWindow.h"

#include "EnsembleViewer/control/MissingFontsCtrl.h"

namespace {

struct Module {
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ~Module() { FreeLibrary(handle); }
};

LRESULT Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(MissingFontsCtrl, MessageMap)
{
    ControlEnvironment environment;
    Module resources;
    ASSERT_NE(resources.handle, nullptr);
    WNDCLASSW parentClass{};
    parentClass.lpfnWndProc = &Plain;
    parentClass.lpszClassName = L"MissingFontsParent";
    RegisterClassW(&parentClass);
    HWND parent = CreateWindowExW(0, L"MissingFontsParent", L"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    auto* control = KVTComObject<IMissingFontsCtrl>::Create<CMissingFontsCtrl>(resources.handle);
    HWND window = control->Create(parent);
    ASSERT_NE(window, nullptr);
    HWND list = GetDlgItem(window, CMissingFontsCtrl::FontListItem);
    ASSERT_NE(list, nullptr);
    ShowWindow(list, SW_HIDE);

    LRESULT result = 0;
    ASSERT_TRUE(control->ProcessMessage(WM_SIZE, 0, MAKELPARAM(240, 130), result));
    EXPECT_EQ(result, 1);
    RECT rect{};
    GetWindowRect(list, &rect);
    EXPECT_EQ(rect.right - rect.left, 240);
    EXPECT_EQ(rect.bottom - rect.top, 130);
    EXPECT_TRUE(IsWindowVisible(list));
    EXPECT_EQ(CMissingFontsCtrl::ListResizeFlags, SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);

    ASSERT_TRUE(control->ProcessMessage(WM_CONTEXTMENU, 0, 0, result));
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(control->ProcessMessage(WM_SETFOCUS, 0, 0, result));
    EXPECT_EQ(GetFocus(), list);
    EXPECT_FALSE(control->ProcessMessage(WM_PAINT, 0, 0, result)); // the composite control's own map

    ASSERT_TRUE(control->ProcessMessage(WM_CLOSE, 0, 0, result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(control->window(), nullptr);
    result = 7;
    ASSERT_TRUE(control->ProcessMessage(WM_CLOSE, 0, 0, result));
    EXPECT_EQ(result, 0);

    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IMissingFontsCtrl), S_OK);
    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    control->Release();
    DestroyWindow(parent);
}

TEST(MissingFontsCtrl, SetViewerByNumber)
{
    ControlEnvironment environment;
    KVTComPtr<IMissingFontsCtrl> control;
    ASSERT_EQ(CoCreateInstance(CLSID_CMissingFontsCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IMissingFontsCtrl,
                               control.outVoid()),
              S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(L"setviewer");
    DISPID id = 0;
    EXPECT_EQ(control->GetIDsOfNames(IID_IUnknown, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 100);
    COvEnsembleViewer* viewer = MakeControl();
    VARIANT argument{};
    argument.vt = VT_DISPATCH;
    argument.pdispVal = static_cast<IDispatch*>(viewer);
    DISPPARAMS params{&argument, nullptr, 1, 0};
    EXPECT_EQ(control->Invoke(100, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(static_cast<CMissingFontsCtrl*>(control.get())->viewer(), argument.pdispVal);
    control = KVTComPtr<IMissingFontsCtrl>();
    viewer->Release();
}

} // namespace
