#pragma once

// The live preview of the print dialog: one preview presenter per section
// type, the document's sections in plot order, paging through the pages
// chosen for printing, the load progress with its stop and load buttons,
// the page layout (where the printed drawing falls on the paper), the
// texts, the two miniatures and the no-print mark.
//
// Threads: the dialog's user-interface thread, except the three load
// handlers, which run on the thread that loads the section and only show
// and hide windows; the four load flags sit under one lock.

#include "EnsembleViewer/printing/CommonPrintProperties.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/PrintSiblingModules.h"
#include "platform/com/Bstr.h"

#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct IOvEnsembleViewer;
struct IEnsembleViewer;

// What the preview asks of its dialog: its window, the chosen paper
// (tenths of a millimetre) and its code, and the printer's printable
// margins (tenths).
class OvPreviewDialog {
public:
    virtual HWND window() = 0;
    virtual LONG paperWidth() = 0;
    virtual LONG paperHeight() = 0;
    // The code of the paper the paper box selects (0 when none).
    virtual WORD selectedPaperCode() = 0;
    virtual bool GetPrintableMargins(RECT& margins) = 0;

protected:
    ~OvPreviewDialog() = default;
};

class CPrintPreviewManager : public SectionLoadBeginMessage::Handler,
                             public SectionLoadEndMessage::Handler,
                             public SectionProgressMessage::Handler {
public:
    CPrintPreviewManager(HINSTANCE resources, const CommonPrintProperties& settings, IOvEnsembleViewer* viewer,
                         HWND preview, SIZE dialogSize, OvPreviewDialog* dialog);
    ~CPrintPreviewManager() override;
    CPrintPreviewManager(const CPrintPreviewManager&) = delete;
    CPrintPreviewManager& operator=(const CPrintPreviewManager&) = delete;

    bool ShowSection(BSTR href);
    void FirstPage();
    void LastPage();
    void PreviousPage();
    void NextPage();
    bool GoToPage(int index);
    bool SetPageList(const std::vector<int>& list);
    void UpdateSettings(const CommonPrintProperties& settings);
    bool ValidateSettings(CommonPrintProperties& settings);
    virtual void Refresh();
    bool DrawItem(int control, const DRAWITEMSTRUCT* item);
    // 0 when it acted, 1 when the dialog goes on with the message.
    int OnLeftButtonUp(UINT keys, LPARAM point);
    int OnTimer(UINT_PTR id);

    KVTApplicationFramework::KVTAppMessage::Response* handle(SectionLoadBeginMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(SectionLoadEndMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(SectionProgressMessage& message) override;

    // What the dialog reads and writes.
    std::size_t sectionCount() const noexcept { return _sections.size(); }
    int kind = 5; // 1 sheet, 2 model, 4 data, 5 other
    PreviewPresenter* presenter = nullptr;
    POINT mouseDownPoint{0, 0};

    // The layout's results, for the dialog and for tests.
    RECT pageRect{}, otherPageRect{};
    int pageWidthPx = 0, pageHeightPx = 0, marginXPx = 0, marginYPx = 0;
    double paperWidth = 0, paperHeight = 0;
    const CommonPrintProperties& settings() const noexcept { return _settings; }
    int currentPage() const noexcept { return _currentPage; }
    int position() const noexcept { return _position; }
    // The section references in plot order.
    std::vector<std::wstring> sectionReferences() const;
    int layouts = 0;

    // The kind of a section type: "lamina" anywhere 1, exactly
    // "com.orvane.kvt.Data" 4, "corpus" anywhere 2, else 5.
    static int KindOf(const std::wstring& type);

private:
    struct SectionRecord {
        KVTBstr reference;
        double order = -1.0;
    };
    IEnsembleViewer* _internal() const;
    void _collectSections();
    void _showCurrentPage();
    // Navigation: busy while it shows the page at `position` (kept in the list).
    void _moveTo(int position);
    void _updateButtons();
    void _layOut();
    void _sheetLayout();
    void _otherLayout();
    void _sheetMiniature(HDC dc);
    void _otherMiniature(HDC dc);
    void _noPrintMark();
    void _dimensionLines(HDC dc, const RECT& page, const std::wstring& widthText, const std::wstring& heightText);
    void _warn();
    void _registerOn(OvSection* section, bool on);
    // A control of the dialog; those the preview uses are found once, at
    // construction, so neither paging nor the load handlers walk the
    // dialog's windows for them.
    HWND _item(int control) const;
    void _show(int control, bool shown);
    void _setText(int control, const std::wstring& text);
    // A text of the resource module, read once: layouts and miniatures ask
    // for the same few units on every page.
    const std::wstring& _string(UINT id) const;
    void _advanceFrame();
    bool _flag(int& flag) const;
    void _set(int& flag, int value);
    HDC _printerIC(LONG width, LONG height);

    IOvEnsembleViewer* _viewer;
    CommonPrintProperties _settings;
    HINSTANCE _resources;
    HWND _dialog = nullptr;
    OvPreviewDialog* _dialogObject;
    HWND _preview, _miniature = nullptr;
    POINT _previewOrigin{0, 0};
    RECT _previewClient{}, _previewArea{};
    double _viewExtents[4] = {};
    std::vector<std::unique_ptr<SectionRecord>> _sections;
    KVTBstr _currentHref;
    int _currentIndex = 0;
    std::vector<int> _pageList;
    int _position = 0;
    int _currentPage = 0;
    bool _pageChanged = false;
    OvSection* _section = nullptr;
    std::map<std::wstring, std::unique_ptr<PreviewPresenter>> _presenters;
    HBITMAP _bitmaps[8] = {};
    HPEN _miniatureFrame = nullptr; // the grey frame drawn round the page in every miniature
    mutable std::map<UINT, std::wstring> _strings;
    static constexpr int _used[] = {OvRes::CtlPrintWhat,    OvRes::CtlPreview,      OvRes::CtlFirstPage,
                                    OvRes::CtlPreviousPage, OvRes::CtlNextPage,     OvRes::CtlLastPage,
                                    OvRes::CtlBusy,         OvRes::CtlStopLoad,     OvRes::CtlLoad,
                                    OvRes::CtlBusyText,     OvRes::CtlDrawingSize,  OvRes::CtlPrintWhatCopy,
                                    OvRes::CtlPaperSize,    OvRes::CtlScale,        OvRes::CtlMiniature,
                                    OvRes::CtlPageCounter,  OvRes::CtlPageCount};
    HWND _controls[std::size(_used)] = {};
    int _frame = 0;
    UINT_PTR _animationTimerId = 0;
    int _cancelRequested = 0, _aborted = 0, _ready = 0, _busy = 0;
    mutable std::mutex _lock;
};

// Formats a resource text with integers: each "%d" takes the next value,
// "%%" is a percent sign; nothing else is read, so a translated text can
// never reach past its values.
std::wstring OvFormatInts(const std::wstring& format, std::initializer_list<long long> values);
