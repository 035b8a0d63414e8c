#pragma once

// The HP Instant Printing dialog: the printers HP's library serves, four
// texts about the chosen one, its media, a box that leaves 3D model
// sections out, and the job it prepares. While it is open the print dialog
// lies exactly behind it and follows it; when it closes, the print dialog
// gets its size back and is shown or hidden as the user's choice needs.
//
// Threads: the user-interface thread.

#include "EnsembleViewer/printing/HPIPPrinter.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CHPIPDlg : public KVTPlatform::DialogImpl {
public:
    // The results of the modal run.
    static constexpr INT_PTR ResultPrint = 0, ResultCancel = 1, ResultBack = 2;

    CHPIPDlg(HPIPPrinterList* printers, HINSTANCE resources);

    // Modal over the print dialog; both windows take `width`.
    INT_PTR DoModal(HWND printDialog, int width);
    void SelectDeviceByName(const wchar_t* name);
    void SelectDeviceByIndex(int index, bool force);
    void SelectMediaById(std::int32_t id);
    bool ExcludeCorpus() const;
    void SetExcludeCorpus(bool exclude);
    // At most 259 characters are kept.
    void SetDocumentName(const wchar_t* name);

    // The job Print prepared (not owned here: the settings take it over).
    HPIPJobRecord* job() const noexcept { return _job; }
    void clearJob() noexcept { _job = nullptr; }
    HPIPPrinter* currentPrinterRecord() const;
    int currentPrinter() const noexcept { return _currentPrinter; }
    int currentMedia() const noexcept { return _currentMedia; }
    int pendingMedia() const noexcept { return _pendingMedia; }
    const std::wstring& documentName() const noexcept { return _documentName; }
    // How many times the texts and the media list were filled (tests).
    int fills() const noexcept { return _fills; }
    const std::vector<int>& comboToPrinter() const noexcept { return _comboToPrinter; }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void onInitDialog();
    void fillPrinter();
    void print();
    void end(INT_PTR result, UINT flags);
    void sizeArrays();
    HWND printDialog() const;

    HPIPPrinterList* _printerList;
    std::vector<int> _comboToPrinter;
    std::vector<int> _printerToCombo;
    int _currentPrinter = -1;
    int _currentMedia = -1;
    HPIPJobRecord* _job = nullptr;
    RECT _printDialogRect{};
    UINT _closeFlags = 0;
    int _pendingMedia = -1;
    std::wstring _documentName;
    bool _excludeCorpus = true;
    int _width = 0;
    HWND _printDialog = nullptr;
    int _fills = 0;
};
