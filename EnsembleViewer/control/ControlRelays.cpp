// What the presenters and the command map tell the control, turned into
// items for the container, and the sections' page cache.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/shell/SiblingModules.h"

namespace {

// A VT_BSTR copy (VT_ERROR when it cannot be made).
void TextInto(KVTVariant& value, const KVTCore::KVTString& text)
{
    value.bstrVal = SysAllocStringLen(static_cast<const wchar_t*>(text), text.unitCount());
    value.vt = value.bstrVal != nullptr ? VT_BSTR : VT_ERROR;
    if (value.vt == VT_ERROR)
        value.scode = E_OUTOFMEMORY;
}

} // namespace

// False for a null section as well as for a failed read, so callers can pass the result of a
// lookup straight in.
bool COvEnsembleViewer::SectionIdOf(OvSection* section, KVTCore::KVTString& id)
{
    return section != nullptr && SUCCEEDED(section->getId(id));
}

OvSection* COvEnsembleViewer::ShownSectionFor(OvSectionKey key)
{
    // Looks in the current presenter alone; a section it does not know gives null.
    return m_currentPresenter != nullptr ? m_currentPresenter->findSection(key) : nullptr;
}

// "PAPER" and "THUMBNAIL": a record of its own, posted unless closing.
void COvEnsembleViewer::PostSectionItem(const wchar_t* name, OvSection* section)
{
    KVTCore::KVTString id;
    if (!SectionIdOf(section, id) || IsClosing())
        return;
    OvViewerEventRecord* record = OvViewerEventRecord::make();
    if (record == nullptr)
        return;
    KVTVariant data;
    TextInto(data, id);
    if (FAILED(record->setName(name))) {
        delete record;
        return;
    }
    record->setData(data);
    // The record changes hands only if the post succeeds. The zero wParam marks it as posted, so
    // _onUpdateUiItem deletes it; a refused post leaves it to be freed here.
    if (!PostPrivateMessage(WM_VIEWER_UPDATEUIITEM, 0, reinterpret_cast<LPARAM>(record)))
        delete record;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(SectionPropertiesChangedMessage& message)
{
    OvSection* section = ShownSectionFor(message.section());
    KVTCore::KVTString id, shown;
    // Reported only when the changed section is the current one, judged by identifier and not by
    // pointer. Either identifier missing means no item.
    if (!SectionIdOf(section, id) || !SectionIdOf(m_currentSection, shown) || !(id == shown))
        return nullptr;
    KVTVariant data;
    TextInto(data, id);
    PostUiItemEvent(L"SECTIONPROPERTIES", OvPlainVariant(VT_I4, 0), data);
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(PaperChangedMessage& message)
{
    PostSectionItem(L"PAPER", ShownSectionFor(message.section()));
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ThumbnailChangedMessage& message)
{
    // This message brings the section itself, so unlike a paper change it is posted without a
    // lookup in the current presenter.
    PostSectionItem(L"THUMBNAIL", message.section());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(PreferenceUpdatedMessage& message)
{
    KVTVariant data;
    TextInto(data, message.text());
    PostUiItemEvent(L"OPTIONS", OvPlainVariant(VT_UI4, static_cast<LONG>(message.number())), data);
    return nullptr;
}

// Shared by the handlers for views becoming available and views being updated, so the container
// gets the same item for both. A null root, or one without IDispatch, posts nothing.
void COvEnsembleViewer::PostModelViews(IUnknown* root)
{
    if (root == nullptr)
        return;
    KVTVariant data;
    if (FAILED(root->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&data.pdispVal))) ||
        data.pdispVal == nullptr)
        return;
    // The type is set once the query has filled the pointer; until then the VARIANT counts as
    // empty and owns nothing.
    data.vt = VT_DISPATCH;
    PostUiItemEvent(L"3DVIEWS", OvPlainVariant(VT_I4, 0), data);
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ModelViewsAvailableMessage& message)
{
    KVTComPtr<IUnknown> root;
    message.root(root.out());
    PostModelViews(root.get());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ModelViewsUpdatedMessage& message)
{
    KVTComPtr<IUnknown> root;
    message.root(root.out());
    PostModelViews(root.get());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(LayerChangedMessage& message)
{
    if (m_state->test(OvViewerPrintDialog | OvViewerBusy | OvViewerPrintDialogRunning))
        return nullptr;
    OvSection* section = ShownSectionFor(message.section());
    // Layers are reported for the current section only, and here the pointers themselves are
    // compared.
    if (section == nullptr || section != m_currentSection)
        return nullptr;
    auto* sheet = dynamic_cast<OvLaminaSection*>(section);
    if (sheet == nullptr)
        return nullptr;
    KVTComPtr<IDispatch> layers;
    if (FAILED(sheet->getLayers(layers.out())) || !layers)
        return nullptr;
    // Asked for as a test: layers that are no collection are not reported. The item itself carries
    // the IDispatch pointer.
    KVTComPtr<IOvCollection> collection;
    if (FAILED(layers->QueryInterface(IID_IOvCollection, collection.outVoid())) || !collection)
        return nullptr;
    KVTVariant state;
    TextInto(state, message.layer());
    KVTVariant data;
    data.vt = VT_DISPATCH;
    data.pdispVal = layers.get();
    // The VARIANT takes its own reference, as layers still gives up the first one.
    data.pdispVal->AddRef();
    PostUiItemEvent(L"LAYERS", state, data);
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(SetLaminaViewMessage& message)
{
    KVTVariant data;
    // A null view name goes out as an empty text, so the item is posted all the same.
    TextInto(data, KVTCore::KVTString(message.view() != nullptr ? message.view() : L""));
    PostUiItemEvent(L"VIEW", OvPlainVariant(VT_I4, 0), data);
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ExecuteCommandMessage& message)
{
    if (m_hWnd == nullptr)
        return nullptr;
    // The record can live on the stack because the send returns only after the handler has
    // finished. OvRecordSent keeps ReleaseOwned from deleting it, so the message must not be
    // posted instead.
    OvViewerEventRecord record;
    if (FAILED(record.setName(L"COMMAND")))
        return nullptr;
    KVTVariant data;
    TextInto(data, KVTCore::KVTString(message.command() != nullptr ? message.command() : L""));
    record.setData(data);
    // The sender keeps the record: the handler runs the command and returns.
    _sendToWindow(WM_VIEWER_EXECUTECOMMAND, OvRecordSent, reinterpret_cast<LPARAM>(&record));
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(DisableSectionCacheMessage& message)
{
    // The cache is given up once: after the flag is cleared, later messages end here.
    if (!m_pageCacheEnabled)
        return nullptr;
    // While the current section's cache is held the flag stays set, so a later message can still
    // carry this out.
    if (m_currentSection != nullptr && m_currentSection->isCacheHeld())
        return nullptr;
    OvSection* sender = nullptr;
    // Searches all presenters, not just the current one, because the message may come from a
    // section that is not being shown.
    for (const auto& [type, presenter] : m_presenters) {
        if (presenter != nullptr && (sender = presenter->findSection(message.section())) != nullptr)
            break;
    }
    m_pageCacheEnabled = false;
    // Held for the whole walk, so the map does not change under the loop.
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    for (const auto& [id, section] : m_sectionsByName)
        if (section != nullptr && section != sender)
            section->dropCache();
    return nullptr;
}
