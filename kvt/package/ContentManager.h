#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

namespace KVTCore {
class KVTUUID;
}

namespace KVTToolkit {

class KVTContent;
class KVTPackageReader;

// The content documents of one package by content id, owned, with one of
// them the primary content and the source of new ids. One thread at a time.
class KVTContentManager : public KVTCore::KVTOwner,
                          public KVTCore::KVTOwnable,
                          public KVTXMLSerializable {
public:
    // A null reader: a package being built.
    explicit KVTContentManager(KVTPackageReader* reader);
    KVTContentManager(const KVTContentManager&) = delete;
    KVTContentManager& operator=(const KVTContentManager&) = delete;
    ~KVTContentManager() override;

    // An empty id gives the primary content, made when there is none.
    KVTContent* getContent(const KVTCore::KVTString& id);
    KVTContent* getContentByHREF(const KVTCore::KVTString& href);
    // The content held under id, or a new one (bound to reader when given).
    KVTContent* addContent(const KVTCore::KVTString& id, KVTPackageReader* reader);
    // Ignored when a content of that id is held.
    void insertContent(KVTContent* content);
    // Returns the content unless it was deleted here. A new primary id that
    // names no remaining content is refused before anything changes.
    KVTContent* removeContent(const KVTCore::KVTString& id, const KVTCore::KVTString& newPrimaryId,
                              bool deleteIt);
    // Puts content in the place of the one held under its id, as the
    // primary content when that one was, and hands that one to the caller
    // (null when none was held: content is added).
    KVTContent* exchangeContent(KVTContent* content);

    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    KVTCore::KVTUUID* getIDProvider() const noexcept { return _pIDProvider; }
    KVTContent* primaryContent() const noexcept { return _primaryContent; }
    const KVTCore::KVTStringKeySkipList<KVTContent*>& contents() const noexcept
    {
        return _contents;
    }
    KVTPackageReader* packageReader() const noexcept { return _pPackageReader; }

private:
    void _adopt(KVTContent* content);
    // Off the list, neither owned nor observed here.
    bool _release(KVTContent* content);
    // Neither owned nor observed here, the list as it is; true when it was
    // owned here.
    bool _letGo(KVTContent* content);
    // The lowest id, or none.
    void _choosePrimary();

    KVTContent* _primaryContent = nullptr;
    KVTCore::KVTStringKeySkipList<KVTContent*> _contents;
    KVTCore::KVTUUID* _pIDProvider;
    KVTPackageReader* _pPackageReader;
    bool _destroying = false;
};

} // namespace KVTToolkit
