#pragma once

// The only way the module's documents are made, also for other modules:
// the document of one package, which feeds the editor module's thumbnail
// pool, and the package-less aggregate of temporary sheets.

#include "EnsembleViewer/documents/OvDocument.h"
#include "kvtcore/HashSlots.h"

#include <atomic>
#include <memory>
#include <mutex>

class OvDocumentImp;

class DocumentFactory {
public:
    DocumentFactory& operator=(const DocumentFactory&) { return *this; }

    // Null when memory runs out; the document's own failures are thrown.
    static OvDocumentImp* build(IDocumentProgressCallback* progress, bool print);
    // Over a temporary package, which the document takes over.
    static OvDocumentImp* build(KVTCore::KVTTempFile* package, IDocumentProgressCallback* progress);
    static OvDocument* buildAggregateDocument();
};

class OvDocumentImp : public OvBaseDocumentImp {
public:
    // Queues the sections without a current thumbnail with the editor
    // module's pool and lets the pool work once the document is ready and
    // something was drawn. Section and document messages come on the
    // loading thread, the end of drawing on the drawing thread: its state
    // is atomic or under its lock.
    class _ThumbnailMessageTarget : public EndDrawMessage::Handler,
                                    public KVTApplicationFramework::KVTAppDocumentReadyMessage::Handler,
                                    public KVTApplicationFramework::KVTAppSectionReadyMessage::Handler,
                                    public KVTCore::KVTOwner {
    public:
        explicit _ThumbnailMessageTarget(OvDocumentImp* document);
        _ThumbnailMessageTarget(const _ThumbnailMessageTarget&) = delete;
        _ThumbnailMessageTarget& operator=(const _ThumbnailMessageTarget&) = delete;
        ~_ThumbnailMessageTarget() override;

        KVTApplicationFramework::KVTAppMessage::Response* handle(EndDrawMessage& message) override;
        KVTApplicationFramework::KVTAppMessage::Response*
        handle(KVTApplicationFramework::KVTAppDocumentReadyMessage& message) override;
        KVTApplicationFramework::KVTAppMessage::Response*
        handle(KVTApplicationFramework::KVTAppSectionReadyMessage& message) override;
        void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

        bool holds(KVTApplicationFramework::KVTAppSection* section) const;
        bool hasPool() const;

    private:
        void _workIfDue();

        std::atomic<bool> _documentReady{false};
        std::atomic<bool> _drawn{false};
        OvDocumentImp* _document;
        // Guards the pool and the sections.
        mutable std::mutex _lock;
        std::unique_ptr<ThumbsThreadPool> _pool;
        // By address: one block for all, not a tree node a section.
        KVTCore::KVTHashSlots<KVTApplicationFramework::KVTAppSection*> _sections;
    };

    OvDocumentImp(IDocumentProgressCallback* progress, bool print);
    OvDocumentImp(KVTCore::KVTTempFile* package, IDocumentProgressCallback* progress);
    ~OvDocumentImp() override;

    HRESULT close() override;
    _ThumbnailMessageTarget* thumbnailTarget() const noexcept { return _thumbnails; }

private:
    friend class DocumentFactory;
    _ThumbnailMessageTarget* _thumbnails = nullptr;
};

class OvAggregateDocumentImp : public OvBaseDocumentImp {
public:
    // Its sheets are built by the temporary-sheet factory given.
    explicit OvAggregateDocumentImp(SectionBuilderFactory* sheets);
    ~OvAggregateDocumentImp() override;
};
