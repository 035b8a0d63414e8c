// Sections added, deleted or reordered while a document is open: the
// sections are told, the two section lists follow, a deleted shown section
// is replaced by its nearest neighbour of the same kind, the container
// hears "SECTIONS", and printing is decided anew.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ControlSections.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "kvtapp/Document.h"
#include "kvtcore/Exception.h"

#include <algorithm>

namespace {

using KVTApplicationFramework::KVTAppMessageDispatcher;

// A section that is missing or cannot tell its order counts as order 0, so it sorts with sections
// that really stand at 0.
double OrderOf(OvSection* section)
{
    double order = 0.0;
    if (section == nullptr || FAILED(section->getOrder(order)))
        return 0.0;
    return order;
}

// A section whose type cannot be read counts as graphic here, whereas the place lists leave it
// out.
bool IsData(OvSection* section)
{
    bool data = false;
    return COvEnsembleViewer::IsDataSection(section, data) && data;
}

bool Lists(const std::vector<KVTCore::KVTString>& ids, const KVTCore::KVTString& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The old content is freed before it is overwritten, so the variant must already be initialised. A
// null text gives a null BSTR, which readers take as empty.
void SetText(KVTVariant& value, const wchar_t* text)
{
    VariantClear(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
}

void PostSectionsItem(COvEnsembleViewer& control, const wchar_t* state)
{
    KVTVariant text;
    SetText(text, state);
    control.PostUiItemEvent(L"SECTIONS", text, KVTVariant());
}

// The variant carries a plain pointer, with no type information. The caller must have stored
// exactly a KVTAppMessageDispatcher pointer: the cast from void cannot adjust the address of
// another base or derived class. Toolkit exceptions become E_FAIL because callers expect an
// HRESULT.
template <class M>
HRESULT Register(COvEnsembleViewer& control, const VARIANT& dispatcher, bool on)
{
    if (dispatcher.vt != VT_BYREF || dispatcher.byref == nullptr)
        return E_INVALIDARG;
    auto* target = static_cast<KVTAppMessageDispatcher*>(dispatcher.byref);
    try {
        if (on)
            target->registerMessageHandler(control.handlerOf<M>());
        else
            target->unregisterMessageHandler(control.handlerOf<M>());
    } catch (const KVTCore::KVTException&) {
        return E_FAIL;
    }
    return S_OK;
}

} // namespace

// The last section of the kind before the order in plot order, else the
// first one after it; sections of the same order are passed over.
static OvSection* ChooseAround(COvEnsembleViewer& control, bool data, double order)
{
    // Relies on positions rising with the order. With orders 1, 2 and 5, a search around 2 gives
    // 1. With 2, 2 and 5 nothing lies before, so both 2s are passed over and 5 is chosen. Null
    // means no section of the kind has another order.
    OvSection* chosen = nullptr;
    const int count = control.GetSectionCount();
    for (int i = 0; i < count; ++i) {
        OvSection* section = control.GetSectionAt(i);
        if (section == nullptr || IsData(section) != data)
            continue;
        const double own = OrderOf(section);
        if (own < order) {
            chosen = section;
        } else if (own > order) {
            if (chosen == nullptr)
                chosen = section;
            break;
        } else if (chosen != nullptr) {
            break;
        }
    }
    return chosen;
}

void COvEnsembleViewer::ApplyPrintRule()
{
    const bool restricted = AllSectionsPrintRestricted();
    // The lock is lifted so that the new state can be set, then put back only while printing is
    // restricted. A lock left from an earlier, restricted set of sections would otherwise outlast
    // it.
    m_commandMap.setLocked(OvName_PRINT, false);
    SetCommandEnabled(OvName_PRINT, restricted ? VARIANT_FALSE : VARIANT_TRUE);
    m_commandMap.setLocked(OvName_PRINT, restricted);
}

// A null response means no objection. Status 1 tells the sender that a section refused, and the
// message is then not carried further. Identifiers the document does not hold are passed over.
COvEnsembleViewer::Response* COvEnsembleViewer::handle(SectionsAddedMessage& message)
{
    auto* document = dynamic_cast<KVTAppMessageDispatcher*>(m_document);
    // Without a document there is nothing to add the sections to.
    if (m_document == nullptr)
        return nullptr;
    for (const KVTCore::KVTString& id : message.sections()) {
        OvSection* section = m_document->holdsSection(id);
        // Only E_ABORT is a refusal; other failures of onAdded do not stop the rest.
        if (section != nullptr && section->onAdded(document) == E_ABORT) {
            auto* refused = new SectionsAddedMessage::Response();
            refused->setStatus(1);
            return refused;
        }
    }
    RebuildSectionOrder();
    if (message.count() != 0)
        PostSectionsItem(*this, L"");
    ApplyPrintRule();
    return nullptr;
}

// The print rule is not applied again, since it depends on which sections are recorded and not on
// their order.
COvEnsembleViewer::Response* COvEnsembleViewer::handle(SectionsReorderedMessage& message)
{
    if (message.count() != 0)
        PostSectionsItem(*this, L"");
    RebuildSectionOrder();
    return nullptr;
}

// Works in two stages: each section is told and forgotten, then what was on show is replaced. A
// graphic neighbour is tried first, and the data pane is looked at only if none was chosen.
COvEnsembleViewer::Response* COvEnsembleViewer::handle(SectionsDeletedMessage& message)
{
    const std::vector<KVTCore::KVTString>& ids = message.sections();
    for (const KVTCore::KVTString& id : ids) {
        // An identifier, not a position or a title.
        OvSection* section = RecordedSection(id);
        if (section != nullptr && section->onDeleted() == E_ABORT) {
            auto* refused = new SectionsDeletedMessage::Response();
            refused->setStatus(1);
            return refused;
        }
        // The value 1 means the control is closing. Choosing a new section would then be
        // pointless, so the handler stops without a response.
        if (ForgetSection(id) == 1)
            return nullptr;
    }

    // Key and order outlive the graphic stage on purpose. When the deleted graphic section has no
    // graphic neighbour and no data section is shown, they still describe it, and the data stage
    // looks for a data section around its order.
    KVTCore::KVTString key;
    double order = 0.0;
    bool chosen = false;
    if (m_currentSection != nullptr) {
        m_currentSection->getId(key);
        // The order is read before a neighbour is sought, because the deleted section is no longer
        // in the lists to be located there.
        order = OrderOf(m_currentSection);
        if (Lists(ids, key)) {
            UnregisterShownSectionHandlers(m_currentSection, *this);
            OvSection* next = ChooseAround(*this, false, order);
            KVTCore::KVTString nextId;
            if (next != nullptr)
                next->getId(nextId);
            chosen = next != nullptr;
            // With no neighbour the identifier stays empty, and put_SectionAsynchronous takes an
            // empty text as the request to empty the canvas.
            KVTVariant reference;
            SetText(reference, static_cast<const wchar_t*>(nextId));
            put_SectionAsynchronous(reference);
        }
    }
    if (!chosen) {
        OvSection* shown = m_gridDataPresenter != nullptr ? m_gridDataPresenter->currentSection() : nullptr;
        if (shown != nullptr && IsData(shown)) {
            shown->getId(key);
            order = OrderOf(shown);
        } else {
            // A section in the grid that is not a data section is not the one to replace, so it is
            // treated as nothing shown.
            shown = nullptr;
        }
        if (Lists(ids, key)) {
            if (OvSection* next = ChooseAround(*this, true, order)) {
                KVTCore::KVTString nextId;
                next->getId(nextId);
                // The identifier comes from the package: escaped, it cannot
                // add parameters of its own.
                OvUrlParameters parameters;
                parameters.set(L"section", std::wstring(static_cast<const wchar_t*>(nextId) != nullptr ? static_cast<const wchar_t*>(nextId) : L""));
                KVTBstr url((L"?" + parameters.serialize()).c_str());
                NavigateToUrl(url.get());
            } else if (shown != nullptr) {
                // Called for the unload question it sends to the container. The answer is not
                // used, because the section is already deleted.
                IsSectionUnloadVetoed(shown);
            }
        }
    }
    // The state "DELETE" sets a deletion apart from additions and reorderings, which post an empty
    // text.
    if (message.count() != 0)
        PostSectionsItem(*this, L"DELETE");
    ApplyPrintRule();
    return nullptr;
}

// The handler registered here is the one for DocumentErrorMessage.
HRESULT COvEnsembleViewer::RegisterKVTAppPackageEncrypted(VARIANT dispatcher)
{
    return Register<DocumentErrorMessage>(*this, dispatcher, true);
}

// Must be given the same dispatcher as the registration, since the handler is removed from the one
// passed in.
HRESULT COvEnsembleViewer::UnregisterKVTAppPackageEncrypted(VARIANT dispatcher)
{
    return Register<DocumentErrorMessage>(*this, dispatcher, false);
}

// From here on the dispatcher's message reaches the matching handle overload above; the same holds
// for the deleted and reordered messages.
HRESULT COvEnsembleViewer::RegisterSectionsAdded(VARIANT dispatcher)
{
    return Register<SectionsAddedMessage>(*this, dispatcher, true);
}

HRESULT COvEnsembleViewer::RegisterSectionsDeleted(VARIANT dispatcher)
{
    return Register<SectionsDeletedMessage>(*this, dispatcher, true);
}

HRESULT COvEnsembleViewer::RegisterSectionsReordered(VARIANT dispatcher)
{
    return Register<SectionsReorderedMessage>(*this, dispatcher, true);
}
