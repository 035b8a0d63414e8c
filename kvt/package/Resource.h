#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/Owner.h"
#include "kvtcore/String.h"
#include "kvtcore/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace KVTCore {
class KVTInputStream;
}

namespace KVTToolkit {

class KVTPackageReader;

// The role texts the toolkit knows. A role is free text compared exactly;
// these are the ones some code treats specially.
namespace KVTResourceRole {
inline constexpr wchar_t Streaming2D[] = L"2d streaming graphics";
inline constexpr wchar_t Streaming3D[] = L"3d streaming graphics";
inline constexpr wchar_t Descriptor[] = L"descriptor";
inline constexpr wchar_t Thumbnail[] = L"thumbnail";
inline constexpr wchar_t VectorOverlay2D[] = L"2d vector overlay";
inline constexpr wchar_t VectorMarkup2D[] = L"2d vector markup";
inline constexpr wchar_t RMLMarkup[] = L"RML markup";
inline constexpr wchar_t Preview[] = L"preview";
inline constexpr wchar_t OverlayPreview[] = L"overlay preview";
inline constexpr wchar_t MarkupPreview[] = L"markup preview";
inline constexpr wchar_t RasterOverlay[] = L"raster overlay";
inline constexpr wchar_t RasterMarkup[] = L"raster markup";
inline constexpr wchar_t Font[] = L"font";
inline constexpr wchar_t Metadata[] = L"metadata";
inline constexpr wchar_t PackageSignature[] = L"package signature";
inline constexpr wchar_t SectionSignature[] = L"section signature";
inline constexpr wchar_t FilesetSignature[] = L"fileset signature";
inline constexpr wchar_t ObjectDefinition[] = L"object definition";
inline constexpr wchar_t MarkupObjectDefinition[] = L"markup object definition";
inline constexpr wchar_t Texture[] = L"texture";
inline constexpr wchar_t ContentPresentation[] = L"content presentation";
inline constexpr wchar_t MarkupContentPresentation[] = L"markup content presentation";
inline constexpr wchar_t Animation[] = L"animation";
inline constexpr wchar_t Note[] = L"note";
inline constexpr wchar_t Markup3DGraphics[] = L"3D markup graphics";
inline constexpr wchar_t ContentDefinition[] = L"content definition";
inline constexpr wchar_t Icon[] = L"icon";

inline constexpr const wchar_t* All[] = {
    Streaming2D,      Streaming3D,        Descriptor,       Thumbnail,
    VectorOverlay2D,  VectorMarkup2D,     RMLMarkup,        Preview,
    OverlayPreview,   MarkupPreview,      RasterOverlay,    RasterMarkup,
    Font,             Metadata,           PackageSignature, SectionSignature,
    FilesetSignature, ObjectDefinition,   MarkupObjectDefinition, Texture,
    ContentPresentation, MarkupContentPresentation, Animation, Note,
    Markup3DGraphics, ContentDefinition,  Icon,
};
} // namespace KVTResourceRole

// One entry of a package that a section lists: what it is for, its MIME type,
// archive name, identifiers, size and content links, its properties, and
// where its bytes come from (a stream a producer attached, or the package it
// was read from).
class KVTResource : public KVTXMLBuildable,
                    public KVTXMLSerializable,
                    public KVTPropertyContainer,
                    public KVTCore::KVTOwnable {
public:
    // Read from a package: bytes come from that reader.
    explicit KVTResource(KVTPackageReader* reader);
    // Made by a producer.
    KVTResource(const KVTCore::KVTString& title, const KVTCore::KVTString& role,
                const KVTCore::KVTString& mime, const KVTCore::KVTString& href);
    KVTResource(const KVTResource&) = delete;
    KVTResource& operator=(const KVTResource&) = delete;
    // Tells the observing owners first; an attached stream never handed
    // over is deleted.
    ~KVTResource() override;

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    virtual void setObjectID(const KVTCore::KVTString& objectId);
    // The archive name of a written package: prefix, backslash, id and the
    // MIME type's extension; an empty object id becomes id.
    virtual void setPublishedIdentity(const KVTCore::KVTString& pathPrefix,
                                      const KVTCore::KVTString& id);
    // The bytes; the caller deletes the stream. An attached stream is handed
    // over once; then the entry is extracted from the package; else null.
    virtual KVTCore::KVTInputStream* getInputStream(bool cache);
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    // Attaches the stream (owned until handed over; one attached before is
    // deleted). A size of 0 takes the stream's available bytes.
    void setInputStream(KVTCore::KVTInputStream* stream, std::int32_t size);
    // False when the id is already listed.
    bool addContentID(const KVTCore::KVTString& id);
    // Every occurrence; false when the id was not listed.
    bool removeContentID(const KVTCore::KVTString& id) { return _rare && _rare->contentIds.erase(id); }
    void setParentResource(const KVTResource* parent);
    // Bytes that are compressed already are written as they are, at deflate
    // level 0, whatever the package's level.
    void setAlreadyCompressed(bool compressed) noexcept { _alreadyCompressed = compressed; }
    bool alreadyCompressed() const noexcept { return _alreadyCompressed; }

    std::int32_t size() const noexcept { return _size; }
    const KVTCore::KVTString& publishedHref() const noexcept { return _rare ? _rare->publishedHref : _None(); }
    std::size_t contentIdCount() const noexcept { return _rare ? _rare->contentIds.size() : 0; }
    const KVTCore::KVTString& contentId(std::size_t index) const { return _ids()[index]; }
    const KVTCore::KVTString& title() const noexcept { return _rare ? _rare->title : _None(); }
    const KVTCore::KVTString& role() const noexcept { return _role.text(); }
    const KVTCore::KVTString& mime() const noexcept { return _mime.text(); }
    const KVTCore::KVTString& href() const noexcept { return _href; }
    const KVTCore::KVTString& objectId() const noexcept { return _rare ? _rare->objectId : _None(); }
    const KVTCore::KVTString& parentObjectId() const noexcept { return _rare ? _rare->parentObjectId : _None(); }
    // The href written: the published one when there is one.
    const KVTCore::KVTString& writtenHref() const noexcept;
    KVTPackageReader* packageReader() const noexcept { return _reader; }
    bool hasAttachedStream() const noexcept { return _stream != nullptr; }

protected:
    // The common attributes, into an element already started.
    void _serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags);
    // The element prefix for these flags.
    const KVTCore::KVTString& _elementPrefix(std::uint32_t flags) const;
    // The manifest entry; true when the flags asked for it.
    bool _serializeManifest(KVTXMLSerializer& serializer, std::uint32_t flags);

private:
    friend class KVTResourceContainer;
    friend class KVTPublishedSectionKeeper;
    // The container gives an href to a resource added without one.
    void _setHref(const KVTCore::KVTString& href) { _href = href; }

    // What a manifest entry mostly lacks (it lists role, MIME type and
    // href), made when first set: a package lists thousands of entries.
    struct _Rare {
        KVTCore::KVTString publishedHref;
        KVTCore::KVTOrderedVector<KVTCore::KVTString> contentIds;
        KVTCore::KVTString title;
        KVTCore::KVTString objectId;
        KVTCore::KVTString parentObjectId;
    };
    _Rare& _rareFields();
    const KVTCore::KVTOrderedVector<KVTCore::KVTString>& _ids() const noexcept;
    // The text of a field never set.
    static const KVTCore::KVTString& _None() noexcept;

    std::int32_t _size = 0;
    bool _alreadyCompressed = false;
    // A package's thousands of entries name a few roles and MIME types.
    KVTSharedText _role;
    KVTSharedText _mime;
    KVTCore::KVTString _href;
    std::unique_ptr<_Rare> _rare;
    KVTCore::KVTInputStream* _stream = nullptr;
    KVTPackageReader* _reader = nullptr;
};

} // namespace KVTToolkit
