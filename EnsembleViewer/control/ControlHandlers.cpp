#include "EnsembleViewer/control/ControlHandlers.h"

#include "kvtcore/Exception.h"

using namespace KVTApplicationFramework;

COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppCorpusSectionReadyMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppLaminaSectionReadyMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppCorpusGlobalSectionReadyMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppLaminaGlobalSectionReadyMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppDocumentReadyMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppVersionUpdateMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppPackageEncryptedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppManifestReadyMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(BookmarksFoundMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(BeginDrawMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(EndDrawMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SectionLoadBeginMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SectionLoadCompleteMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SectionProgressMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(DocumentLoadBeginMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(DocumentLoadEndMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SectionPropertiesChangedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(PaperChangedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ThumbnailChangedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(PreferenceUpdatedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ModelViewsAvailableMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ModelViewsUpdatedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(LayerChangedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(DisableSectionCacheMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SetLaminaViewMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ExecuteCommandMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(CommandShowUpdatedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(CommandEnableUpdatedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(CommandStateUpdatedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(DocumentErrorMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(DocumentWarningMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ViewerErrorMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ViewerWarningMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ErrorProcessMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SectionsReorderedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SectionsAddedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(SectionsDeletedMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(KVTApplicationFramework::KVTAppDataSectionReadyMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ContentPresentationDataAvailableMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(UiShowDlgMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ConvertClassicBeginMessage&) { return nullptr; }
COvControlHandlers::Response* COvControlHandlers::handle(ConvertClassicEndMessage&) { return nullptr; }

namespace {

template <class... M>
struct Group {
    // Registers (or removes) each member in the order listed; a group goes
    // on under one lock (a ready section's, once for every section a load
    // makes ready, while the user-interface thread walks other sections).
    static HRESULT apply(KVTAppMessageDispatcher* dispatcher, COvControlHandlers& control, bool add)
    {
        if (dispatcher == nullptr)
            return E_FAIL;
        try {
            if (add)
                dispatcher->registerMessageHandlers({{control.handlerOf<M>(), nullptr}...});
            else
                (dispatcher->unregisterMessageHandler(control.handlerOf<M>()), ...);
        } catch (...) {
            return E_FAIL;
        }
        return S_OK;
    }
};

using DocumentGroup = Group<KVTAppLaminaSectionReadyMessage, KVTAppCorpusSectionReadyMessage,
                            KVTAppDataSectionReadyMessage, KVTAppLaminaGlobalSectionReadyMessage,
                            KVTAppCorpusGlobalSectionReadyMessage, KVTAppDocumentReadyMessage,
                            DocumentLoadBeginMessage, DocumentLoadEndMessage, KVTAppPackageEncryptedMessage,
                            KVTAppManifestReadyMessage, DocumentErrorMessage, DocumentWarningMessage,
                            KVTAppVersionUpdateMessage, ConvertClassicBeginMessage, ConvertClassicEndMessage>;
using PresenterGroup = Group<PreferenceUpdatedMessage, ModelViewsAvailableMessage, ModelViewsUpdatedMessage,
                             LayerChangedMessage, DisableSectionCacheMessage, DocumentErrorMessage,
                             DocumentWarningMessage, ViewerErrorMessage, ViewerWarningMessage, ErrorProcessMessage,
                             UiShowDlgMessage>;
using ShownSectionGroup = Group<BeginDrawMessage, EndDrawMessage, SectionLoadBeginMessage, SectionLoadCompleteMessage,
                                SectionProgressMessage, SetLaminaViewMessage, ExecuteCommandMessage,
                                ContentPresentationDataAvailableMessage>;
using ReadySectionGroup = Group<SectionPropertiesChangedMessage, PaperChangedMessage, ThumbnailChangedMessage>;

} // namespace

HRESULT COvControlHandlers::RegisterDocumentHandlers(COvControlHandlers& control, Dispatcher* document)
{
    return DocumentGroup::apply(document, control, true);
}
HRESULT COvControlHandlers::UnregisterDocumentHandlers(COvControlHandlers& control, Dispatcher* document)
{
    return DocumentGroup::apply(document, control, false);
}
HRESULT COvControlHandlers::RegisterPresenterHandlers(Dispatcher* presenter, COvControlHandlers& control)
{
    return PresenterGroup::apply(presenter, control, true);
}
HRESULT COvControlHandlers::UnregisterPresenterHandlers(Dispatcher* presenter, COvControlHandlers& control)
{
    return PresenterGroup::apply(presenter, control, false);
}
HRESULT COvControlHandlers::RegisterShownSectionHandlers(Dispatcher* section, COvControlHandlers& control)
{
    return ShownSectionGroup::apply(section, control, true);
}
HRESULT COvControlHandlers::UnregisterShownSectionHandlers(Dispatcher* section, COvControlHandlers& control)
{
    return ShownSectionGroup::apply(section, control, false);
}
HRESULT COvControlHandlers::RegisterReadySectionHandlers(Dispatcher* section, COvControlHandlers& control)
{
    return ReadySectionGroup::apply(section, control, true);
}
HRESULT COvControlHandlers::UnregisterReadySectionHandlers(Dispatcher* section, COvControlHandlers& control)
{
    return ReadySectionGroup::apply(section, control, false);
}
