/*
 * Joins three roles in one object: the message handlers of the common dialog, the OvPrintDialog
 * interface for the code that opens it, and the OvPreviewDialog interface through which the
 * preview asks for paper and margins. The caller runs DoModal first and then reads Settings,
 * ChosenSections and Record. Between messages the state is held in the inherited _settings and in
 * the fields below, which Refresh brings up to date from the controls.
 */
#pragma once

// The print dialog the user sees: the common print dialog with a live
// preview of one section, the choice of sections (all, the current one or
// a typed list), what to print, scaling, style, placement, colour, order,
// collate, printing to a file, the package's own paper and the way into
// HP Instant Printing. In batch printing it opens restricted.
//
// Threads: the user-interface thread, inside the system dialog's loop.

#include "EnsembleViewer/printing/CommonPrintDlg.h"
#include "EnsembleViewer/printing/HPIPDlg.h"
#include "EnsembleViewer/printing/PrintPreviewManager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct IOvEnsembleViewer;

// Holds a counted reference to the viewer and owns the preview manager and the HPIP dialog, while
// the printer list is shared.
class CEnsemblePrintDlg : public CommonPrintDlg, public OvPrintDialog, public OvPreviewDialog {
public:
    CEnsemblePrintDlg(IOvEnsembleViewer* viewer, HINSTANCE resources, HWND owner,
                      const CommonPrintProperties* settings, std::shared_ptr<HPIPPrinterList> printers, bool batchMode,
                      const wchar_t* documentName, const SIZE* documentPaper);
    ~CEnsemblePrintDlg() override;

    int GetTemplateId() override { return 256; }
    INT_PTR OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnCommand(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnVScroll(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnCtlColor(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnDrawItem(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnLButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnLButtonUp(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnTimer(HWND window, WPARAM wParam, LPARAM lParam) override;
    // Returns 0 to accept and 1 to keep the dialog open.
    int OnOK() override;
    void Refresh() override;
    // Left empty because the pane is drawn through OnDrawItem, which passes the request to the
    // preview manager.
    void DrawPreviewPane(HDC) override {}

    // Section lists, numbers from 1 in plot order.
    void InitSeparators();
    bool ParseRange(const std::wstring& text, std::vector<std::uint32_t>* out) const;
    void SelectAllSections();
    void SelectCurrentSection();
    void SelectListedSections();
    // The modes are those of printRange: 0 all, 1 current, 2 the typed list.
    void ApplyRangeMode(int mode, bool showMessages);
    bool ValidateListEdit(bool store, bool showMessages);

    void SelectFitToPaper();
    void SelectScale();
    void UpdateFitScale();
    void EnableScaleControls(bool on);
    void UpdateForSectionKind();
    void OnPrintWhatChanged();
    void UpdateOrientationEnable();
    void GetSelectedPaperSize(SIZE& out);
    void UpdateDocumentPaper();
    void ComputeViewExtents();
    void ReadAllControls(bool showMessages);
    void UpdateHPIPButton();
    void OnHPIPButton(bool fromUser);
    void ApplyBatchMode();

    // OvPrintDialog
    void SetInstantPrinting(bool on) override { _openHPIPAtStart = on; }
    // Both bases have a DoModal; this one sends the interface call to the common dialog's loop.
    bool DoModal() override { return CommonPrintDlg::DoModal(); }
    const CommonPrintProperties& Settings() override { return _settings; }
    // The reference points into the dialog, so copy the list if it must outlive it.
    const std::vector<std::int32_t>& ChosenSections() override;
    // The caller takes the record's blocks and context over.
    const PRINTDLGW& Record() override
    {
        // Reading the record also sets this flag, so call Record only when really taking over its
        // contents.
        _recordHandedOver = true;
        return _printDlg;
    }

    // OvPreviewDialog
    HWND window() override { return _dialogWindow; }
    LONG paperWidth() override { return _selectedPaperSize.cx; }
    LONG paperHeight() override { return _selectedPaperSize.cy; }
    // Returns 0 when no paper is selected.
    WORD selectedPaperCode() override;
    bool GetPrintableMargins(RECT& margins) override;

    // What tests read.
    const std::vector<std::uint32_t>& selection() const noexcept { return _selection; }
    std::uint32_t sectionCount() const noexcept { return _sectionCount; }
    const std::wstring& listSeparator() const noexcept { return _listSeparator; }
    const std::wstring& rangeMark() const noexcept { return _rangeMark; }
    int sectionKind() const noexcept { return _sectionKind; }
    int batchCopies() const noexcept { return _batchCopies; }
    bool zoomTimerActive() const noexcept { return _zoomTimerActive; }
    CPrintPreviewManager* previewManager() const noexcept { return _previewManager.get(); }
    SIZE clipSize() const noexcept { return _clipSize; }
    SIZE viewExtentSize() const noexcept { return _viewExtentSize; }
    CHPIPDlg* hpipDialog() const noexcept { return _hpipDialog.get(); }
    int refreshes() const noexcept { return _refreshes; }

private:
    void stopScaleTimer();
    void endPreview();
    void setPageList();
    bool pageListAndRefresh();
    double unitFactor() const;
    int selectedIn(int list) const;
    void fill(int list, std::initializer_list<UINT> strings, int selected);

    // Changes only when the selected paper has two positive sides, so the preview keeps the last
    // usable size.
    SIZE _selectedPaperSize{0, 0};
    // This and the clip size are in tenths of a millimetre.
    SIZE _viewExtentSize{0, 0};
    SIZE _clipSize{0, 0};
    RECT _clipRect{};
    // The user's own percentage, kept while fit mode shows its computed one.
    std::int16_t _savedZoom = 100;
    std::uint32_t _sectionCount = 0;
    // Positions counted from 0; empty means the current section.
    std::vector<std::uint32_t> _selection;
    std::vector<std::int32_t> _chosen;
    int _batchCopies = 1;
    int _listEditActive = 0;
    std::wstring _listSeparator;
    std::wstring _rangeMark;
    bool _zoomTimerActive = false;
    UINT_PTR _zoomTimerId = 0;
    // Clock value of the last spin change; the preview is redrawn once a second has passed since
    // then.
    ULONGLONG _lastZoomChange = 0;
    SIZE _dialogSize{0, 0};
    std::unique_ptr<CPrintPreviewManager> _previewManager;
    IOvEnsembleViewer* _viewer;
    int _previewWidth = 0;
    // Works on a raw pointer to the list in _printers, so the destructor releases it first.
    std::unique_ptr<CHPIPDlg> _hpipDialog;
    std::shared_ptr<HPIPPrinterList> _printers;
    // Good for one opening: OnInitDialog clears it when it acts on it.
    bool _openHPIPAtStart = false;
    // Starts at 5, so a first section of kind 1, 2 or 4 counts as a change and sets up its
    // controls.
    int _sectionKind = 5;
    bool _batchMode;
    int _refreshes = 0;
};
