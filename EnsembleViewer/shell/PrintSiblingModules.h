#pragma once

// What printing needs of the sibling modules that draw sheets, models and
// grid data: their print presenters, which print one section at a time
// onto a printer context, and their preview presenters, which show the
// page on show in the print dialog. Both read the print settings record
// (printing's own) field by field.

#include "EnsembleViewer/shell/SiblingModules.h"

#include <cstdint>

class CommonPrintProperties;
class OvSection;
struct IOvEnsembleViewer;

// A view of a sibling module that is about to be printed, and what it
// does once the viewer's markup choices were applied to it.
class OvPrintView {
public:
    virtual void showMarkups(bool show) = 0;
    virtual void showStatusHighlights(bool show) = 0;

protected:
    ~OvPrintView() = default;
};
class OvPrintContinuation {
public:
    virtual void proceed() = 0;

protected:
    ~OvPrintContinuation() = default;
};

// The print manager as the print presenters call back on it.
class OvPrintDocumentLoader {
public:
    // The print document's section with that reference, or null.
    virtual OvSection* findSection(const wchar_t* reference) = 0;
    // False at once when a cancel is asked; else applies the viewer's
    // markup choices, runs the continuation and answers true.
    virtual bool prepareView(OvPrintView* view, OvPrintContinuation* continuation) = 0;
    // The viewer's section the print section was written from, or null:
    // the snapshot names its sections anew, so a page that should look as
    // the screen shows the section learns which one that is here.
    virtual OvSection* viewerSectionOf(OvSection* printSection) = 0;

protected:
    ~OvPrintDocumentLoader() = default;
};

class PrintPresenter {
public:
    virtual ~PrintPresenter() = default;
    virtual HRESULT loadSection(OvSection* section, std::int32_t flags) = 0;
    virtual void setProperties(CommonPrintProperties* settings) = 0;
    virtual void setPrinterDC(HDC dc) = 0;
    virtual void resetJob() = 0;
    virtual void endSection() = 0;
    virtual HRESULT printSection() = 0;
    virtual void setLoader(OvPrintDocumentLoader* loader) = 0;
    virtual void applyModelView(OvSection* printSection, void* modelView, OvSection* viewerSection) = 0;
};

class PrintPresenterFactory {
public:
    virtual ~PrintPresenterFactory() = default;
    // A new presenter (the caller owns it); settings may be null.
    virtual PrintPresenter* build(IOvEnsembleViewer* viewer, CommonPrintProperties* settings) = 0;
    // The section type it prints.
    virtual const wchar_t* type() = 0;
};

// Where the preview presenter's drawing falls: the drawing window and the
// insets (printer pixels) of the printed area; `flag` 15 or more means
// the insets hold.
struct OvFitRecord {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint8_t flag = 0;
};

class PreviewPresenter {
public:
    virtual ~PreviewPresenter() = default;
    // E_ABORT when cancelLoad stopped it.
    virtual HRESULT loadSection(OvSection* section, std::int32_t flags) = 0;
    virtual void attachWindow(HWND preview) = 0;
    virtual void draw() = 0;
    virtual void setSize(std::int32_t width, std::int32_t height) = 0;
    // In the section's paper units.
    virtual HRESULT paperSize(double* width, double* height) = 0;
    virtual void clipRect(double* x0, double* y0, double* x1, double* y1) = 0;
    virtual void viewExtents(double* x0, double* y0, double* x1, double* y1) = 0;
    virtual void toPreviewPixels(double* x, double* y) = 0;
    virtual void setPageRect(double left, double right, double top, double bottom) = 0;
    virtual void setDrawingWindow(double x0, double y0, double x1, double y1) = 0;
    virtual HRESULT checkSettings(CommonPrintProperties* settings) = 0;
    // Columns, rows and a third value the preview does not read.
    virtual void tiles(std::int32_t* columns, std::int32_t* rows, std::int32_t* other) = 0;
    virtual HRESULT fitInfo(std::int32_t which, OvFitRecord* fit) = 0;
    virtual void applySettings(CommonPrintProperties* settings) = 0;
    virtual void cancelLoad() = 0;
    virtual void applyPageSettings(CommonPrintProperties* settings) = 0;
};

// The sheets' preview presenter also knows its paper units.
class LaminaPreviewPresenter : public PreviewPresenter {
public:
    // 1 inches, else millimetres.
    virtual std::int32_t paperUnits() = 0;
};

class PreviewPresenterFactory {
public:
    virtual ~PreviewPresenterFactory() = default;
    virtual PreviewPresenter* build(IOvEnsembleViewer* viewer, CommonPrintProperties* settings) = 0;
    virtual const wchar_t* type() = 0;
};

// The factories of the three modules (the sheet and model preview
// factories by their exported constructors; the grid module exports only
// its build and type, which GridPreviewPresenterFactory wraps). Null when
// the module is absent; the hooks a test installs decide (none: null).
PrintPresenterFactory* CreatePrintPresenterFactory(OvPresenterModule module);
PreviewPresenterFactory* CreatePreviewPresenterFactory(OvPresenterModule module);
using PrintPresenterFactoryCreator = PrintPresenterFactory* (*)(OvPresenterModule module);
using PreviewPresenterFactoryCreator = PreviewPresenterFactory* (*)(OvPresenterModule module);
PrintPresenterFactoryCreator SetPrintPresenterFactoryCreator(PrintPresenterFactoryCreator creator) noexcept;
PreviewPresenterFactoryCreator SetPreviewPresenterFactoryCreator(PreviewPresenterFactoryCreator creator) noexcept;

// The grid module's two preview exports; null when absent.
struct OvGridPreviewExports {
    PreviewPresenter* (*build)(IOvEnsembleViewer* viewer, CommonPrintProperties* settings) = nullptr;
    const wchar_t* (*type)() = nullptr;
};
OvGridPreviewExports GridPreviewExports();
OvGridPreviewExports SetGridPreviewExports(OvGridPreviewExports exports) noexcept;
