#pragma once

// The base of the module's print dialog: the system print dialog run with
// a hook and a template of the locale resource module, to which it adds a
// paper list, portrait and landscape options with their picture, a copies
// spin and a collate box. Its settings record always mirrors the dialog;
// it keeps a private copy of the printer's DEVMODE and a printer context
// for measuring. Every hook message goes to a virtual operation, so the
// composite dialog can replace any of them.
//
// Threads: the user-interface thread, inside the system dialog's modal
// loop. One print dialog at a time (the hook finds it through one pointer).

#include "EnsembleViewer/printing/CommonPrintProperties.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/PrintQueries.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CommonPrintDlg {
public:
    // A document paper whose sides are not both at least 1 becomes
    // 2790 x 2159 (tenths of a millimetre).
    CommonPrintDlg(HINSTANCE resources, HWND owner, const wchar_t* documentName, const SIZE* documentPaper,
                   const CommonPrintProperties* settings);
    virtual ~CommonPrintDlg();
    CommonPrintDlg(const CommonPrintDlg&) = delete;
    CommonPrintDlg& operator=(const CommonPrintDlg&) = delete;

    // Runs the system dialog; true when accepted, or when the instant
    // printing path closed it after preparing its job.
    bool DoModal();
    static UINT_PTR PrintHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The dialog the hook forwards to (the last one made, while it lives).
    static CommonPrintDlg* Current() noexcept;

    virtual UINT_PTR HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual int GetTemplateId() = 0;
    virtual INT_PTR OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnCommand(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnVScroll(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnCtlColor(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnCtlColorListBox(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnNextDlgCtl(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnDrawItem(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnLButtonDown(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnLButtonUp(HWND window, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnTimer(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void SetLandscape();
    virtual void SetPortrait();
    virtual void OnPrinterProperties();
    // 0: the dialog may close.
    virtual int OnOK();
    virtual void ReadCopies();
    // The number of usable papers listed (0 leaves the list empty).
    virtual int FillPaperList(SIZE sheet);
    virtual int FindDevModePaper();
    virtual void WriteDevMode();
    virtual void SelectPrinter(const wchar_t* name);
    virtual void SelectPaper(std::int16_t paperId);
    virtual void ReadControls(bool showMessages);
    virtual void LoadOrientationBitmaps();
    virtual void Refresh();
    virtual void DrawPreviewControl(HDC dc);
    virtual void DrawPreviewPane(HDC dc) = 0;
    virtual void OnRefreshed();
    virtual void SetPreviewShown(bool shown);
    virtual void CenterOverOwner(HWND window);

    void SnapshotDevMode();
    void RecreatePrinterDC();
    void ApplySettingsToDC();
    void GetPhysicalPaperSize(SIZE& out);
    void FreePaperLists();

    CommonPrintProperties& settings() noexcept { return _settings; }
    const PRINTDLGW& printDlg() const noexcept { return _printDlg; }
    HWND dialogWindow() const noexcept { return _dialogWindow; }
    int copies() const noexcept { return _copies; }
    bool okAllowed() const noexcept { return _okAllowed; }
    int paperCount() const noexcept { return _paperCount; }
    const std::wstring& deviceName() const noexcept { return _deviceName; }
    SIZE documentPaperSize() const noexcept { return _documentPaperSize; }
    bool previewShown() const noexcept { return _previewShown; }

protected:
    HWND item(int id) const;
    bool checked(int id) const;
    void check(int id, bool on) const;
    void enable(int id, bool on) const;
    std::wstring itemText(int id, int most) const;
    std::wstring string(UINT id) const;
    // The names of the PRINTDLGW's current DEVNAMES ("" when unreadable).
    std::wstring currentDevice() const;
    std::wstring currentDriver() const;
    std::wstring currentPort() const;
    // The selected paper (-1 none).
    int selectedPaper() const;
    // The number a box's text reads as (saturated to 32 bits).
    std::int32_t itemNumber(int id, int most) const;
    // The printer-change step of the colour poll; true when it switched.
    bool pollPrinter();
    // The copies box read, clamped to 1..500 and rewritten when out of range.
    int pollCopies();

    HWND _dialogWindow = nullptr;
    HWND _ownerWindow;
    HINSTANCE _resourceModule;
    HBITMAP _landscapeBitmap = nullptr, _portraitBitmap = nullptr;
    SIZE _documentPaperSize{2790, 2159};
    SIZE _settingsPaperSize{0, 0};
    std::wstring _deviceName;
    std::vector<std::uint8_t> _devModeSnapshot;
    int _paperIndex = -1;
    int _paperCount = 0;
    std::vector<WORD> _paperIds;
    std::vector<OvPaperName> _paperNames;
    std::vector<SIZE> _paperSizes;
    std::vector<SIZE> _measuredSizes;
    PRINTDLGW _printDlg{};
    PRINTDLGW* _activePrintDlg = nullptr;
    CommonPrintProperties _settings;
    int _copies = 1;
    bool _okAllowed = true;
    std::wstring _documentName;
    bool _previewShown = false;
    SIZE _initialSize{0, 0};
    // The system dialog's printer blocks and context go with the record
    // once handed over; else the destructor frees them.
    bool _recordHandedOver = false;
};
