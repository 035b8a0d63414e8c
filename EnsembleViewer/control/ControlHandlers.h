/*
 * Joins one handler base per message class into a single object, so that one control can be
 * registered on several dispatchers and still get each message through its own typed handle
 * overload. A dispatcher reaches the object through the base that belongs to the message, and the
 * virtual call lands in the override here or in a class further derived. Registering is split into
 * groups with matching unregister calls, because the document, the presenters and the sections
 * have dispatchers of their own. Copying is deleted: registrations hold addresses inside this one
 * object, and a copy would be registered nowhere.
 */
#pragma once

// The control's 42 message-handler bases, in the control's layout order,
// and the four groups in which it registers them on the dispatchers that
// send their messages. Each handler answers no response until the
// control's handling of its message is built.

#include "EnsembleViewer/shell/ModuleMessages.h"
#include "kvtapp/FrameworkMessages.h"

// The handler bases of the control: each base's handle is virtual, so the
// control overrides what it handles.
class COvControlHandlers : public KVTApplicationFramework::KVTAppCorpusSectionReadyMessage::Handler,
                           public KVTApplicationFramework::KVTAppLaminaSectionReadyMessage::Handler,
                           public KVTApplicationFramework::KVTAppCorpusGlobalSectionReadyMessage::Handler,
                           public KVTApplicationFramework::KVTAppLaminaGlobalSectionReadyMessage::Handler,
                           public KVTApplicationFramework::KVTAppDocumentReadyMessage::Handler,
                           public KVTApplicationFramework::KVTAppVersionUpdateMessage::Handler,
                           public KVTApplicationFramework::KVTAppPackageEncryptedMessage::Handler,
                           public KVTApplicationFramework::KVTAppManifestReadyMessage::Handler,
                           public BookmarksFoundMessage::Handler,
                           public BeginDrawMessage::Handler,
                           public EndDrawMessage::Handler,
                           public SectionLoadBeginMessage::Handler,
                           public SectionLoadCompleteMessage::Handler,
                           public SectionProgressMessage::Handler,
                           public DocumentLoadBeginMessage::Handler,
                           public DocumentLoadEndMessage::Handler,
                           public SectionPropertiesChangedMessage::Handler,
                           public PaperChangedMessage::Handler,
                           public ThumbnailChangedMessage::Handler,
                           public PreferenceUpdatedMessage::Handler,
                           public ModelViewsAvailableMessage::Handler,
                           public ModelViewsUpdatedMessage::Handler,
                           public LayerChangedMessage::Handler,
                           public DisableSectionCacheMessage::Handler,
                           public SetLaminaViewMessage::Handler,
                           public ExecuteCommandMessage::Handler,
                           public CommandShowUpdatedMessage::Handler,
                           public CommandEnableUpdatedMessage::Handler,
                           public CommandStateUpdatedMessage::Handler,
                           public DocumentErrorMessage::Handler,
                           public DocumentWarningMessage::Handler,
                           public ViewerErrorMessage::Handler,
                           public ViewerWarningMessage::Handler,
                           public ErrorProcessMessage::Handler,
                           public SectionsReorderedMessage::Handler,
                           public SectionsAddedMessage::Handler,
                           public SectionsDeletedMessage::Handler,
                           public KVTApplicationFramework::KVTAppDataSectionReadyMessage::Handler,
                           public ContentPresentationDataAvailableMessage::Handler,
                           public UiShowDlgMessage::Handler,
                           public ConvertClassicBeginMessage::Handler,
                           public ConvertClassicEndMessage::Handler {
public:
    using Response = KVTApplicationFramework::KVTAppMessage::Response;
    using Dispatcher = KVTApplicationFramework::KVTAppMessageDispatcher;

    COvControlHandlers() = default;
    COvControlHandlers(const COvControlHandlers&) = delete;
    COvControlHandlers& operator=(const COvControlHandlers&) = delete;
    ~COvControlHandlers() override = default;

    Response* handle(KVTApplicationFramework::KVTAppCorpusSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppLaminaSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppCorpusGlobalSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppLaminaGlobalSectionReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppDocumentReadyMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppVersionUpdateMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppPackageEncryptedMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppManifestReadyMessage& message) override;
    Response* handle(BookmarksFoundMessage& message) override;
    Response* handle(BeginDrawMessage& message) override;
    Response* handle(EndDrawMessage& message) override;
    Response* handle(SectionLoadBeginMessage& message) override;
    Response* handle(SectionLoadCompleteMessage& message) override;
    Response* handle(SectionProgressMessage& message) override;
    Response* handle(DocumentLoadBeginMessage& message) override;
    Response* handle(DocumentLoadEndMessage& message) override;
    Response* handle(SectionPropertiesChangedMessage& message) override;
    Response* handle(PaperChangedMessage& message) override;
    Response* handle(ThumbnailChangedMessage& message) override;
    Response* handle(PreferenceUpdatedMessage& message) override;
    Response* handle(ModelViewsAvailableMessage& message) override;
    Response* handle(ModelViewsUpdatedMessage& message) override;
    Response* handle(LayerChangedMessage& message) override;
    Response* handle(DisableSectionCacheMessage& message) override;
    Response* handle(SetLaminaViewMessage& message) override;
    Response* handle(ExecuteCommandMessage& message) override;
    Response* handle(CommandShowUpdatedMessage& message) override;
    Response* handle(CommandEnableUpdatedMessage& message) override;
    Response* handle(CommandStateUpdatedMessage& message) override;
    Response* handle(DocumentErrorMessage& message) override;
    Response* handle(DocumentWarningMessage& message) override;
    Response* handle(ViewerErrorMessage& message) override;
    Response* handle(ViewerWarningMessage& message) override;
    Response* handle(ErrorProcessMessage& message) override;
    Response* handle(SectionsReorderedMessage& message) override;
    Response* handle(SectionsAddedMessage& message) override;
    Response* handle(SectionsDeletedMessage& message) override;
    Response* handle(KVTApplicationFramework::KVTAppDataSectionReadyMessage& message) override;
    Response* handle(ContentPresentationDataAvailableMessage& message) override;
    Response* handle(UiShowDlgMessage& message) override;
    Response* handle(ConvertClassicBeginMessage& message) override;
    Response* handle(ConvertClassicEndMessage& message) override;

    // The groups. The document group works on the document's own
    // dispatcher (null: E_FAIL); the others on the one given (null: E_FAIL).
    // A throw gives E_FAIL; members done before it stay done.
    static HRESULT RegisterDocumentHandlers(COvControlHandlers& control, Dispatcher* document);
    static HRESULT UnregisterDocumentHandlers(COvControlHandlers& control, Dispatcher* document);
    static HRESULT RegisterPresenterHandlers(Dispatcher* presenter, COvControlHandlers& control);
    static HRESULT UnregisterPresenterHandlers(Dispatcher* presenter, COvControlHandlers& control);
    static HRESULT RegisterShownSectionHandlers(Dispatcher* section, COvControlHandlers& control);
    static HRESULT UnregisterShownSectionHandlers(Dispatcher* section, COvControlHandlers& control);
    static HRESULT RegisterReadySectionHandlers(Dispatcher* section, COvControlHandlers& control);
    static HRESULT UnregisterReadySectionHandlers(Dispatcher* section, COvControlHandlers& control);

    // The handler base of one message class.
    template <class M>
    typename M::Handler* handlerOf() noexcept
    {
        // An upcast settled at compile time: M::Handler has to be one of the bases listed above,
        // and a message class without its base here fails to build rather than at run time. Each
        // base is a subobject of its own, so the result can differ in address from this; passing
        // the control through void* or a reinterpret_cast instead would reach the wrong virtual
        // table. For example, handlerOf<BookmarksFoundMessage>() yields the base that a ready
        // global section registers. The pointer lies within the control, is not the caller's to
        // delete, and is good only while the control lives.
        return static_cast<typename M::Handler*>(this);
    }
};
