#pragma once

// The three property panes: the properties of the selected objects, of the
// current section and of the selected markup, each a composite dialog of
// the locale module around the property grid, fed by its properties
// mediator with PropertiesUpdatedMessage and AppShutdownMessage. The markup
// pane also shows the markup's history under the grid and its notes.
// User-interface thread; the mediator calls the handlers synchronously.

#include "EnsembleViewer/panes/PaneBase.h"
#include "EnsembleViewer/panes/PaneInterfaces.h"
#include "EnsembleViewer/panes/PropertyGrid.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/Ole.h"
#include "platform/ui/Dialog.h"

#include <memory>
#include <string>

namespace OvPanes {

// The band the property panes report focus changes of.
inline constexpr const wchar_t* PropertiesBand = L"PROPERTIESBAND";

// What the three panes share: pairing, the two handlers, focus reports,
// commands through the viewer first, and the dispatch members.
class PropertiesPane : public OvPaneControl,
                       public KVTPlatform::DialogImpl,
                       public CPropertyCtrl2,
                       public AppShutdownMessage::Handler,
                       public PropertiesUpdatedMessage::Handler {
public:
    // `headerText`: the list header's window text.
    PropertiesPane(HINSTANCE resources, WORD templateId, const wchar_t* gridName, const wchar_t* headerText);
    ~PropertiesPane() override;

    HWND Window() const override { return m_hWnd; }

    // Sets the properties, then refreshes.
    KVTApplicationFramework::KVTAppMessage::Response* handle(PropertiesUpdatedMessage& message) override;
    // Unpairs; the rows stay.
    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;

    // The container's in-place activation (made once; hidden until shown).
    HWND InPlaceActivate(HWND parent);
    HWND paneWindow() const noexcept { return m_hWnd; }

    // The members every property pane answers alike.
    HRESULT InvokeShared(DISPID id, WORD flags, const DISPPARAMS* params, VARIANT* result);
    HRESULT TableViewGet(VARIANT_BOOL* on) { return on != nullptr ? E_NOTIMPL : E_POINTER; }
    HRESULT TableViewPut(VARIANT_BOOL on);
    HRESULT CopySelectionMember();
    HRESULT SelectAllMember();

protected:
    // The pane's own messages before the shared ones and the grid's.
    virtual bool paneMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> paneHandlers() override;
    bool hasWindow() const override { return m_hWnd != nullptr; }
    void createHiddenWindow() override;

private:
    std::wstring _headerText;
};

// The COM face of a property pane: its dual interface (primary for error
// information) over the shared members.
template <class Interface, const IID& Primary>
class PropertiesPaneClass : public KVTComObject<Interface, ISupportErrorInfo, IKVTInPlaceControl>, public PropertiesPane {
public:
    using PropertiesPane::PropertiesPane;

    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return PaneIdsOfNames(PropertiesMembers, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        return InvokeShared(id, flags, params, result);
    }
    HRESULT SetViewer(IDispatch* viewer) override { return OvPaneControl::SetViewer(viewer); }
    HRESULT get_TableView(VARIANT_BOOL* on) override { return TableViewGet(on); }
    HRESULT put_TableView(VARIANT_BOOL on) override { return TableViewPut(on); }
    HRESULT CopySelected() override { return CopySelectionMember(); }
    HRESULT SelectAllRows() override { return SelectAllMember(); }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return IsEqualIID(iid, Primary) ? S_OK : S_FALSE; }
    // A control host makes the pane's window in place.
    using PropertiesPane::InPlaceActivate;
    HRESULT InPlaceActivate(HWND parent, const RECT& position, HWND* window) override
    {
        return PlaceInHost(PropertiesPane::InPlaceActivate(parent), position, window);
    }
};

class CObjectPropertiesCtrl : public PropertiesPaneClass<IObjectPropertiesCtrl2, IID_IObjectPropertiesCtrl2> {
public:
    explicit CObjectPropertiesCtrl(HINSTANCE resources = nullptr);
    ~CObjectPropertiesCtrl() override;
    const KVTCore::KVTString& className() const override;


protected:
    bool paneMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

class CSectionPropertiesCtrl : public PropertiesPaneClass<ISectionPropertiesCtrl2, IID_ISectionPropertiesCtrl2> {
public:
    explicit CSectionPropertiesCtrl(HINSTANCE resources = nullptr);
    ~CSectionPropertiesCtrl() override;
    const KVTCore::KVTString& className() const override;

    // Empties the grid first, then unpairs.
    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;
    using PropertiesPane::handle;


protected:
    bool paneMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

// The markup's history and notes out of a property set, and the rest.
struct OvMarkupSplit {
    std::wstring history;
    bool hasHistory = false;
    std::wstring notes;
    bool hasNotes = false;
    KVTComPtr<IOvPropertyCollection> rest; // null when a read failed
};
// The properties named "History" and "Notes" (exact case) taken out; the
// others in their order under their keys. The notes are the text after the
// first "]\r\n", the whole value without one.
OvMarkupSplit SplitMarkupProperties(IOvPropertyCollection* source);

class CMarkupPropertiesCtrl : public PropertiesPaneClass<IMarkupPropertiesCtrl2, IID_IMarkupPropertiesCtrl2> {
public:
    // Controls of the pane's template.
    static constexpr int HistoryLabelId = 201;
    static constexpr int HistoryEditId = 190;
    static constexpr int NotesId = 1015;

    explicit CMarkupPropertiesCtrl(HINSTANCE resources = nullptr);
    ~CMarkupPropertiesCtrl() override;
    const KVTCore::KVTString& className() const override;

    // Splits the set: the history to the edit, the notes to their box, the
    // rest to the grid; then lays the pane out.
    KVTApplicationFramework::KVTAppMessage::Response* handle(PropertiesUpdatedMessage& message) override;
    using PropertiesPane::handle;


    bool historyShown() const noexcept { return _historyShown; }
    // Places the grid, the label and the history for a client size.
    void Layout(int cx, int cy);

protected:
    bool paneMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    class CHistoryEdit;
    class CHistoryStatic;

    void updateHistoryScrollBar();
    void layoutForClient();

    std::unique_ptr<CHistoryEdit> _historyEdit;
    std::unique_ptr<CHistoryStatic> _historyLabel;
    bool _historyShown = false;
};

} // namespace OvPanes
