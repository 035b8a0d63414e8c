// The control's members that reach the print manager, the loaded document,
// the host's outer viewer and the current presenter's view: printing,
// saving, the package properties list, the page object, the selection's
// object commands, repainting and the host's dirty mark.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/HostProperty.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "kvt/package/Property.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ui/Window.h"

#include <memory>

// ---- the host's outer viewer ----

HRESULT COvEnsembleViewer::get_EmbedSourceDocument(VARIANT_BOOL* embed)
{
    if (m_hostViewer == nullptr)
        return E_FAIL;
    KVTComPtr<IOvKvtViewer> host(m_hostViewer);
    return host->get_EmbedSourceDocument(embed);
}

// The value goes straight to the host's viewer and nothing is kept here. Without a host both
// accessors answer E_FAIL, so a caller can't set the flag in advance.
HRESULT COvEnsembleViewer::put_EmbedSourceDocument(VARIANT_BOOL embed)
{
    if (m_hostViewer == nullptr)
        return E_FAIL;
    KVTComPtr<IOvKvtViewer> host(m_hostViewer);
    return host->put_EmbedSourceDocument(embed);
}

// Only a change the user can see marks the host's document: once the
// document is ready and a section shown, and not while drawing off screen.
HRESULT COvEnsembleViewer::_SetDirty()
{
    // Read once, so both bits are tested against the same snapshot. Without a state the word is 0
    // and neither bit can pass.
    const std::uint32_t word = m_state != nullptr ? m_state->word() : 0;
    if (m_hostViewer != nullptr && (word & OvViewerDocumentReady) != 0 && (word & OvViewerSectionLoaded) != 0 &&
        !m_selectionSuppressed) {
        KVTComPtr<IOvKvtViewer> host(m_hostViewer);
        host->_SetDirty(VARIANT_TRUE);
    }
    // The answer is S_OK whether or not the host was told, and the host's own result is dropped.
    return S_OK;
}

// ---- printing ----

HRESULT COvEnsembleViewer::ShowPrintDialog()
{
    // From here on the method works through the control that FromUnknown returns, not through
    // this.
    COvEnsembleViewer* control = FromUnknown(static_cast<IOvEnsembleViewer*>(this));
    if (control == nullptr)
        return E_FAIL;
    // A data section in the grid prints without a presenter of its own.
    if (control->m_currentPresenter == nullptr &&
        (control->m_gridDataPresenter == nullptr || control->m_gridDataPresenter->currentSection() == nullptr))
        return E_FAIL;
    try {
        return control->_PrintManager()->ShowPrintDialog();
    } catch (const KVTCore::KVTException&) {
        // Any KVTException becomes this one code, whatever its cause, so that none crosses the
        // interface boundary.
        return E_OUTOFMEMORY;
    }
}

// Marks the state word as printing for the length of the job. Both bits are set and cleared
// together, so code that tests either one sees the print under way.
HRESULT COvEnsembleViewer::ShellPrint(BSTR printer)
{
    constexpr std::uint32_t Printing = OvViewerPrintDialog | OvViewerPrintDialogRunning;
    if (m_state != nullptr)
        m_state->set(Printing);
    // The starting value is the answer for a KVTException: the empty handler leaves it in place
    // and control still reaches the clear below.
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = _PrintManager()->ShellPrint(printer);
    } catch (const KVTCore::KVTException&) {
    }
    if (m_state != nullptr)
        m_state->clear(Printing);
    return hr;
}

// Needs a presenter. A data section held only by the grid, which ShowPrintDialog accepts, is
// refused here with E_FAIL.
HRESULT COvEnsembleViewer::PrintToDC(HDC context, double left, double bottom, double right, double top,
                                     VARIANT_BOOL white)
{
    if (m_currentPresenter == nullptr)
        return E_FAIL;
    return m_currentPresenter->printToDC(context, left, bottom, right, top, white);
}

// The print jobs decide what a full page and a white background mean; until
// then both print the whole document as the shell's print does.
HRESULT COvEnsembleViewer::SimplePrint(VARIANT_BOOL, VARIANT_BOOL) { return ShellPrint(nullptr); }

// ---- the loaded document ----

namespace {

// The failure's text for whoever asks the thread's error information.
void SetErrorText(const wchar_t* text)
{
    // Every step may fail quietly; the thread's earlier error information then stays as it was.
    KVTComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.out())) || !create)
        return;
    create->SetSource(const_cast<LPOLESTR>(L"EnsembleViewer"));
    create->SetDescription(const_cast<LPOLESTR>(text != nullptr ? text : L""));
    // SetErrorInfo takes the reading interface, not the one used to fill the object, hence the
    // query. It holds its own reference, so the object outlives both local pointers.
    KVTComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.outVoid())) && info)
        SetErrorInfo(0, info.get());
}

} // namespace

HRESULT COvEnsembleViewer::SaveDocument(BSTR path)
{
    // The cast gives null both for no document and for a document of another kind, so the two
    // cases share one E_FAIL.
    auto* document = dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(m_document);
    if (document == nullptr)
        return E_FAIL;
    try {
        const KVTCore::KVTFile file(KVTCore::KVTString(path != nullptr ? path : L""));
        // The package password keeps a protected package protected in its copy.
        KVTCore::KVTString password;
        GetPackagePassword(password);
        const KVTCore::KVTString none;
        document->save(file, password, none, none, none, none, none, 1, 9);
    } catch (const KVTCore::KVTException& failure) {
        // Stored before returning, because the HRESULT alone can't carry the text. The
        // out-of-memory path below sets no text.
        SetErrorText(failure.message());
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The list is made once per document. Its property objects point into the
// document's manifest, so they are unplugged when the document goes; a
// script still holding one then reads E_FAIL instead of freed memory.
HRESULT COvEnsembleViewer::PackageProperties(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    auto* document = dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(m_document);
    if (document == nullptr)
        return E_FAIL;
    // Later calls skip the whole block and hand out the same list until ForgetPackageProperties
    // resets the member.
    if (m_packageProperties == nullptr) {
        KVTComPtr<IOvCollection> list;
        // The query writes directly into the member, which from then on owns a reference of its
        // own. The local pointer is a second reference to the same collection and is dropped at
        // the end of the block.
        if (FAILED(CoCreateInstance(CLSID_OvCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvCollection,
                                    list.outVoid())) ||
            !list || FAILED(list->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_packageProperties))))
            return E_FAIL;
        try {
            list->ResetList(VARIANT_TRUE);
            // The iterator is owned here and may be null, which the loop condition checks before
            // each use.
            std::unique_ptr<KVTCore::KVTIterator<KVTToolkit::KVTProperty*>> walk(
                document->properties(KVTCore::KVTString()));
            for (; walk && walk->valid(); walk->next()) {
                KVTToolkit::KVTProperty* property = walk->get();
                if (property == nullptr)
                    continue;
                // Declared inside the loop, so each pass starts with null. If creation fails, the
                // entry below carries a null pointer; ForgetPackageProperties tests for that
                // before it queries.
                KVTComPtr<IOvPropertyObject> object;
                if (SUCCEEDED(CoCreateInstance(CLSID_OvPropertyObject, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IOvPropertyObject, object.outVoid())) &&
                    object) {
                    VARIANT parent{};
                    // The variant carries the property's bare address, with no reference count
                    // behind it. That is why the link has to be cut before the document's
                    // properties are freed.
                    parent.vt = VT_BYREF;
                    parent.byref = property;
                    object->put_Parent(parent);
                }
                // The key is the category followed directly by the name, with no separator:
                // category "Part" and name "Number" give "PartNumber". A null category or name
                // counts as empty text, since building a wstring from null is undefined.
                const std::wstring key = std::wstring(static_cast<const wchar_t*>(property->category()) != nullptr
                                                          ? static_cast<const wchar_t*>(property->category())
                                                          : L"") +
                                         (static_cast<const wchar_t*>(property->name()) != nullptr
                                              ? static_cast<const wchar_t*>(property->name())
                                              : L"");
                KVTBstr keyText(key.c_str());
                // A plain VARIANT that borrows the pointer from the smart pointer above. It must
                // not be cleared, or a reference it doesn't own would be released.
                VARIANT entry{};
                entry.vt = VT_UNKNOWN;
                entry.punkVal = object.get();
                list->AddWithKey(&entry, keyText.get());
            }
        } catch (const KVTCore::KVTException&) {
            // What was listed stays and is handed out from now on.
            return E_FAIL;
        } catch (const std::bad_alloc&) {
            return E_FAIL;
        }
    }
    *out = m_packageProperties;
    // The member keeps its reference; this one belongs to the caller, who releases it.
    m_packageProperties->AddRef();
    return S_OK;
}

// Undoes PackageProperties: cuts each object's link to its property, then drops the control's hold
// on the list. It must run while the old document's list is still the cached one, so that the next
// request builds a fresh list. With no list made it does nothing.
void COvEnsembleViewer::ForgetPackageProperties()
{
    if (m_packageProperties == nullptr)
        return;
    KVTComPtr<IOvCollection> list;
    LONG count = 0;
    if (SUCCEEDED(m_packageProperties->QueryInterface(IID_IOvCollection, list.outVoid())) && list &&
        SUCCEEDED(list->get_Count(&count))) {
        // Positions in the collection start at 1, so a count of 3 asks for 1, 2 and 3.
        for (LONG position = 1; position <= count; ++position) {
            VARIANT index{};
            index.vt = VT_I4;
            index.lVal = position;
            // Both holders live for one pass only, so each entry's references are released before
            // the next is fetched.
            KVTVariant entry;
            KVTComPtr<IOvPropertyObject> object;
            if (SUCCEEDED(list->Item(index, &entry)) && (entry.vt == VT_UNKNOWN || entry.vt == VT_DISPATCH) &&
                entry.punkVal != nullptr &&
                SUCCEEDED(entry.punkVal->QueryInterface(IID_IOvPropertyObject, object.outVoid())) && object)
                object->put_Parent(VARIANT{});
        }
    }
    // Scripts may still hold the list or its objects, so this needn't destroy them. The links
    // therefore have to be cut first, while the entries can still be reached from here.
    m_packageProperties->Release();
    m_packageProperties = nullptr;
}

HRESULT COvEnsembleViewer::PageScriptObject(VARIANT* page)
{
    if (page == nullptr)
        return E_INVALIDARG;
    // Releases whatever the variant held, so the caller must pass an initialised one. Every later
    // exit without a page leaves it empty.
    VariantClear(page);
    KVTVariant section;
    const HRESULT hr = get_Section(&section);
    // With no usable section the result of get_Section is passed on, so a success code can come
    // with an empty page.
    if (FAILED(hr) || section.vt != VT_DISPATCH || section.pdispVal == nullptr)
        return hr;
    KVTComPtr<IOvLaminaSection> sheet;
    // A section that isn't a lamina section has no page object: S_FALSE, not an error.
    if (FAILED(section.pdispVal->QueryInterface(IID_IOvLaminaSection, sheet.outVoid())) || !sheet)
        return S_FALSE;
    IDispatch* made = nullptr;
    const HRESULT answer = m_pageFactory.GetApi(sheet.get(), &made);
    if (SUCCEEDED(answer) && made != nullptr) {
        // The reference from GetApi moves into the variant, so it isn't released here. On a failed
        // answer the branch below releases any object that was still returned.
        page->vt = VT_DISPATCH;
        page->pdispVal = made;
    } else if (made != nullptr) {
        made->Release();
    }
    return answer;
}

// ---- the current presenter's view ----

const ObjectFramework::ObjectHandleSet& COvEnsembleViewer::SelectedObjects()
{
    // Returned by reference when there is no observer, so the empty set must outlive the call.
    static const ObjectFramework::ObjectHandleSet none;
    static const ObjectFramework::SelectedObjectAttribute selected;
    ObjectFramework::ObjectObserver* observer = objectObserver();
    return observer != nullptr ? observer->getObjects(&selected, ObjectFramework::AnyView) : none;
}

// Hands the current selection to the presenter. An empty selection is passed on too, so the
// presenter also learns that nothing is selected.
HRESULT COvEnsembleViewer::SetObjectCommandStates()
{
    if (m_currentPresenter == nullptr)
        return E_FAIL;
    return m_currentPresenter->setObjectCommandStates(SelectedObjects());
}

HRESULT COvEnsembleViewer::Invalidate()
{
    // The handle is loaded once, so the test and the call use the same value. UpdateWindow paints
    // only what is already pending; the presenter's view is invalidated after it.
    if (HWND window = m_hWnd.load())
        UpdateWindow(window);
    if (m_currentPresenter != nullptr)
        m_currentPresenter->invalidate();
    return S_OK;
}

// No presenter counts as success here, unlike in SetObjectCommandStates, because there is nothing
// to bring up to date.
HRESULT COvEnsembleViewer::Update()
{
    return m_currentPresenter != nullptr ? m_currentPresenter->update() : S_OK;
}

HRESULT COvEnsembleViewer::get_SelectedInstances(IDispatch** nodes)
{
    // Cleared even though the call isn't implemented, so a caller that ignores the result doesn't
    // use a stray pointer.
    if (nodes != nullptr)
        *nodes = nullptr;
    return E_NOTIMPL;
}
