/*
 * Builds the documents and feeds a thumbnail pool from the messages of a package document. A
 * document is constructed first and then given its message target, which registers itself with the
 * document and, as sections become ready, with each section. Sections that fail a thumbnail query
 * are queued, and the pool is set to work once the document is ready and an end of drawing was
 * heard, in whichever order these come. The target calls back into its document when destroyed, so
 * it has to go before the document is taken down.
 */
#include "EnsembleViewer/documents/DocumentFactory.h"

#include "kvt/package/utility/SlotHash.h"
#include "kvtcore/Exception.h"

#include <new>

using namespace KVTApplicationFramework;

namespace {

// A thumbnail target's sections are found by their address as observed
// objects, which their deletion reports.
std::size_t PlaceOf(const KVTCore::KVTOwnable* section)
{
    // The hash is taken from the KVTOwnable address, because a deletion reports only that one and
    // it may differ from the KVTAppSection address of the same object. Insertion, lookup and
    // removal must all come through here to meet in the same slot.
    return KVTToolkit::KVTSlotHash(section);
}

auto Holding(const KVTCore::KVTOwnable* section)
{
    // The held pointer is cast up to the base; the reported object, already being deleted, never
    // has to be cast down.
    return [section](KVTAppSection* held) { return static_cast<const KVTCore::KVTOwnable*>(held) == section; };
}

} // namespace

// ---- factory ----

OvDocumentImp* DocumentFactory::build(IDocumentProgressCallback* progress, bool print)
{
    auto* document = new (std::nothrow) OvDocumentImp(progress, print);
    // The target's constructor registers with the document, so it runs only after the document is
    // complete. If memory fails for the target alone, the document is still returned, with a null
    // thumbnailTarget().
    if (document != nullptr)
        document->_thumbnails = new (std::nothrow) OvDocumentImp::_ThumbnailMessageTarget(document);
    return document;
}

OvDocumentImp* DocumentFactory::build(KVTCore::KVTTempFile* package, IDocumentProgressCallback* progress)
{
    auto* document = new (std::nothrow) OvDocumentImp(package, progress);
    if (document != nullptr)
        document->_thumbnails = new (std::nothrow) OvDocumentImp::_ThumbnailMessageTarget(document);
    return document;
}

OvDocument* DocumentFactory::buildAggregateDocument()
{
    // Memory and construction are separate steps: lack of memory gives null, while an exception
    // from the constructor frees the raw block by hand and goes on to the caller.
    void* place = ::operator new(sizeof(OvAggregateDocumentImp), std::nothrow);
    if (place == nullptr)
        return nullptr;
    SectionBuilderFactory* sheets = new (std::nothrow) TempLaminaBuilder::SectionBuilderFactory();
    try {
        return new (place) OvAggregateDocumentImp(sheets);
    } catch (...) {
        ::operator delete(place);
        throw;
    }
}

// ---- kinds ----

OvDocumentImp::OvDocumentImp(IDocumentProgressCallback* progress, bool print)
    : OvBaseDocumentImp(progress, print, nullptr)
{
}

OvDocumentImp::OvDocumentImp(KVTCore::KVTTempFile* package, IDocumentProgressCallback* progress)
    : OvBaseDocumentImp(package, progress, nullptr)
{
}

OvDocumentImp::~OvDocumentImp()
{
    // The target unregisters from this document and so must go while the document still works. The
    // exchange leaves null behind, which makes this delete harmless after close() has already done
    // it.
    delete std::exchange(_thumbnails, nullptr);
    _destroy();
}

HRESULT OvDocumentImp::close()
{
    delete std::exchange(_thumbnails, nullptr);
    return OvBaseDocumentImp::close();
}

OvAggregateDocumentImp::OvAggregateDocumentImp(SectionBuilderFactory* sheets)
    : OvBaseDocumentImp(nullptr, false, sheets)
{
}

OvAggregateDocumentImp::~OvAggregateDocumentImp()
{
    _destroy();
}

// ---- thumbnails ----

OvDocumentImp::_ThumbnailMessageTarget::_ThumbnailMessageTarget(OvDocumentImp* document) : _document(document)
{
    // Each cast picks one of the target's several handler bases; the destructor unregisters
    // through the same casts.
    _document->registerMessageHandler(static_cast<KVTAppDocumentReadyMessage::Handler*>(this));
    _document->registerMessageHandler(static_cast<KVTAppSectionReadyMessage::Handler*>(this));
}

OvDocumentImp::_ThumbnailMessageTarget::~_ThumbnailMessageTarget()
{
    // A failed unregistration is swallowed, so the remaining handlers and sections still get their
    // turn and no KVTException leaves the destructor.
    auto drop = [](KVTAppMessageDispatcher& from, KVTAppMessage::Handler* handler) noexcept {
        try {
            from.unregisterMessageHandler(handler);
        } catch (const KVTCore::KVTException&) {
        }
    };
    drop(*_document, static_cast<KVTAppDocumentReadyMessage::Handler*>(this));
    drop(*_document, static_cast<KVTAppSectionReadyMessage::Handler*>(this));
    std::lock_guard<std::mutex> hold(_lock);
    _sections.forEach([this, &drop](KVTAppSection* section) {
        section->removeObserver(*this);
        drop(*section, static_cast<EndDrawMessage::Handler*>(this));
    });
    _sections.clear();
    // The pool is stopped before it is destroyed.
    if (_pool)
        _pool->stop();
    _pool.reset();
}

// The caller holds _lock, since the pool is read here. The pool, the ready document and the first
// drawing can come in any order, so each handler asks again after its own part.
void OvDocumentImp::_ThumbnailMessageTarget::_workIfDue()
{
    if (_pool && _documentReady.load() && _drawn.load())
        _pool->work();
}

KVTAppMessage::Response* OvDocumentImp::_ThumbnailMessageTarget::handle(KVTAppSectionReadyMessage& message)
{
    KVTAppSection* section = message.section();
    if (section == nullptr)
        return nullptr;
    {
        // Heard once a section, however often it is made ready.
        const std::size_t hash = PlaceOf(section);
        // Held for the lookup and insertion only and released before the section is called, as
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> hold(_lock);
        if (_sections.find(hash, Holding(section)) != nullptr)
            return nullptr;
        _sections.insert(hash, section);
    }
    section->addObserver(*this);
    section->registerMessageHandler(static_cast<EndDrawMessage::Handler*>(this));
    auto* sibling = OvSiblingSection(section);
    if (sibling == nullptr)
        return nullptr;
    bool stored = false;
    bool current = false;
    // The second query is made only when the first succeeds; a failure of either one leads on to
    // the queue.
    HRESULT answer = sibling->thumbnailStored(stored);
    if (SUCCEEDED(answer))
        answer = sibling->thumbnailCurrent(current);
    if (SUCCEEDED(answer))
        return nullptr;

    std::lock_guard<std::mutex> hold(_lock);
    // Made for the first section that needs it. The pool is stored only after init, so when Create
    // or init throws, _pool stays empty and the next section tries again.
    if (!_pool) {
        try {
            std::unique_ptr<ThumbsThreadPool> pool(ThumbsThreadPool::Create());
            if (pool)
                pool->init(0);
            _pool = std::move(pool);
        } catch (const KVTCore::KVTException&) {
            return nullptr;
        }
        if (!_pool)
            return nullptr;
    }
    try {
        _pool->queue(sibling);
        _workIfDue();
    } catch (const KVTCore::KVTException&) {
    }
    return nullptr;
}

KVTAppMessage::Response* OvDocumentImp::_ThumbnailMessageTarget::handle(KVTAppDocumentReadyMessage&)
{
    // Set before the check, and kept even without a pool: a section queued later then starts the
    // work itself.
    _documentReady.store(true);
    std::lock_guard<std::mutex> hold(_lock);
    _workIfDue();
    return nullptr;
}

KVTAppMessage::Response* OvDocumentImp::_ThumbnailMessageTarget::handle(EndDrawMessage&)
{
    // Comes from the sections, not the document. Later drawings find the flag already set and call
    // work() again if there is a pool.
    _drawn.store(true);
    std::lock_guard<std::mutex> hold(_lock);
    _workIfDue();
    return nullptr;
}

void OvDocumentImp::_ThumbnailMessageTarget::notifyOwnableDeletion(KVTCore::KVTOwnable& ownable)
{
    // Forgetting the section here keeps the destructor from calling removeObserver on an object
    // that no longer exists.
    std::lock_guard<std::mutex> hold(_lock);
    _sections.remove(PlaceOf(&ownable), Holding(&ownable));
}

bool OvDocumentImp::_ThumbnailMessageTarget::holds(KVTAppSection* section) const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _sections.find(PlaceOf(section), Holding(section)) != nullptr;
}

bool OvDocumentImp::_ThumbnailMessageTarget::hasPool() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _pool != nullptr;
}
