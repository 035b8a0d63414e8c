#pragma once

// The messages in which the loaders report a package, step by step, and the
// sections report what they have read. Their class names are an interface:
// other modules hash the same names to find them. Pointer members are never
// owned by the message; string members are copies.

#include "kvtapp/Message.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace KVTCore {
class KVTInputStream;
} // namespace KVTCore

namespace KVTToolkit {
class KVTContent;
class KVTManifest;
class KVTManifestReader;
class KVTResource;
class KVTSection;
class KVTSectionDescriptorReader;
} // namespace KVTToolkit

namespace KVTApplicationFramework {

class KVTAppSection;

// First of every load, before the package header is judged.
class KVTAppDocumentAvailableMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppDocumentAvailableMessage)
};

// The package is newer than this reader: kind 0 a newer major version than
// 6, kind 1 a minor version above 20.
class KVTAppVersionUpdateMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppVersionUpdateMessage)

public:
    KVTAppVersionUpdateMessage(std::uint32_t kind, std::uint32_t major, std::uint32_t minor) noexcept
        : _kind(kind), _major(major), _minor(minor)
    {
    }
    std::uint32_t kind() const noexcept { return _kind; }
    std::uint32_t major() const noexcept { return _major; }
    std::uint32_t minor() const noexcept { return _minor; }

private:
    std::uint32_t _kind;
    std::uint32_t _major;
    std::uint32_t _minor;
};

// A Q2D stream or a package older than 6.00. streamHandedOver: the loader made
// the stream for the receiver, who may keep it by answering keepsStream.
class KVTAppVersionClassicMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppVersionClassicMessage)

public:
    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppVersionClassicMessage)

    public:
        explicit Response(bool keepsStream = false) noexcept : _keepsStream(keepsStream) {}
        // True when the receiver took the message's stream into its keeping.
        virtual bool keepsStream() const noexcept { return _keepsStream; }

    private:
        bool _keepsStream;
    };

    KVTAppVersionClassicMessage(std::uint32_t major, std::uint32_t minor, KVTCore::KVTInputStream* stream,
                                bool streamHandedOver) noexcept
        : _major(major), _minor(minor), _stream(stream), _streamHandedOver(streamHandedOver)
    {
    }
    std::uint32_t major() const noexcept { return _major; }
    std::uint32_t minor() const noexcept { return _minor; }
    KVTCore::KVTInputStream* stream() const noexcept { return _stream; }
    bool streamHandedOver() const noexcept { return _streamHandedOver; }

private:
    std::uint32_t _major;
    std::uint32_t _minor;
    KVTCore::KVTInputStream* _stream;
    bool _streamHandedOver;
};

// The package is protected, or the password just tried was wrong.
class KVTAppPackageEncryptedMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppPackageEncryptedMessage)

public:
    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppPackageEncryptedMessage)

    public:
        explicit Response(const KVTCore::KVTString& password) : _password(password) {}
        // Empty: no password offered.
        const KVTCore::KVTString& password() const noexcept { return _password; }

    private:
        KVTCore::KVTString _password;
    };
};

// The document type that a type-information entry names.
class KVTAppTypeInfoFoundMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppTypeInfoFoundMessage)

public:
    explicit KVTAppTypeInfoFoundMessage(const KVTCore::KVTString& typeName) : _typeName(typeName) {}
    const KVTCore::KVTString& typeName() const noexcept { return _typeName; }

private:
    KVTCore::KVTString _typeName;
};

// Just before the manifest is read; an answer may offer a reader filter.
class KVTAppManifestAvailableMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppManifestAvailableMessage)

public:
    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppManifestAvailableMessage)

    public:
        explicit Response(KVTToolkit::KVTManifestReader* filter = nullptr) noexcept : _filter(filter) {}
        // The filter for the manifest reading, not owned by the response; null for none.
        virtual KVTToolkit::KVTManifestReader* filter() const noexcept { return _filter; }

    private:
        KVTToolkit::KVTManifestReader* _filter;
    };
};

// The manifest has been read (owned by the package reader).
class KVTAppManifestReadyMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppManifestReadyMessage)

public:
    explicit KVTAppManifestReadyMessage(KVTToolkit::KVTManifest* manifest) noexcept : _manifest(manifest) {}
    KVTToolkit::KVTManifest* manifest() const noexcept { return _manifest; }

private:
    KVTToolkit::KVTManifest* _manifest;
};

// The archive name of a content document.
class KVTAppContentFoundMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppContentFoundMessage)

public:
    explicit KVTAppContentFoundMessage(const KVTCore::KVTString& href) : _href(href) {}
    const KVTCore::KVTString& href() const noexcept { return _href; }

private:
    KVTCore::KVTString _href;
};

// The content object exists (owned by the content manager).
class KVTAppContentAvailableMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppContentAvailableMessage)

public:
    explicit KVTAppContentAvailableMessage(KVTToolkit::KVTContent* content) noexcept : _content(content) {}
    KVTToolkit::KVTContent* content() const noexcept { return _content; }

private:
    KVTToolkit::KVTContent* _content;
};

// Given to a message constructor with a text that outlives the message (a
// sender's list it walks, the section it delivers): the message reads that
// text instead of a copy, and a copy of the message holds its own.
struct KVTAppTextOutlivesMessage {};

class KVTAppSectionFoundMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppSectionFoundMessage)

public:
    KVTAppSectionFoundMessage(const KVTCore::KVTString& sectionName, const KVTCore::KVTString& sectionType)
        : _ownName(sectionName), _ownType(sectionType), _sectionName(&_ownName), _sectionType(&_ownType)
    {
    }
    KVTAppSectionFoundMessage(const KVTCore::KVTString& sectionName, const KVTCore::KVTString& sectionType,
                              KVTAppTextOutlivesMessage) noexcept
        : _sectionName(&sectionName), _sectionType(&sectionType)
    {
    }
    KVTAppSectionFoundMessage(const KVTAppSectionFoundMessage& other)
        : KVTAppMessage(other), _ownName(*other._sectionName), _ownType(*other._sectionType),
          _sectionName(&_ownName), _sectionType(&_ownType)
    {
    }
    KVTAppSectionFoundMessage& operator=(const KVTAppSectionFoundMessage&) = delete;
    const KVTCore::KVTString& sectionName() const noexcept { return *_sectionName; }
    const KVTCore::KVTString& sectionType() const noexcept { return *_sectionType; }

private:
    KVTCore::KVTString _ownName, _ownType;
    const KVTCore::KVTString* _sectionName;
    const KVTCore::KVTString* _sectionType;
};

// The toolkit section object exists.
class KVTAppSectionAvailableMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppSectionAvailableMessage)

public:
    explicit KVTAppSectionAvailableMessage(KVTToolkit::KVTSection* section) noexcept : _section(section) {}
    KVTToolkit::KVTSection* section() const noexcept { return _section; }

private:
    KVTToolkit::KVTSection* _section;
};

// A section met its descriptor; an answer may offer the reader through which
// the descriptor's objects pass.
class KVTAppSectionDescriptorAvailableMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppSectionDescriptorAvailableMessage)

public:
    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppSectionDescriptorAvailableMessage)

    public:
        explicit Response(KVTToolkit::KVTSectionDescriptorReader* filter = nullptr) noexcept : _filter(filter) {}
        // The descriptor filter, not owned by the response; null for none.
        virtual KVTToolkit::KVTSectionDescriptorReader* filter() const noexcept { return _filter; }

    private:
        KVTToolkit::KVTSectionDescriptorReader* _filter;
    };

    KVTAppSectionDescriptorAvailableMessage(KVTToolkit::KVTSection* section,
                                            KVTToolkit::KVTResource* descriptor) noexcept
        : KVTAppMessage(section), _section(section), _descriptor(descriptor)
    {
    }
    KVTToolkit::KVTSection* section() const noexcept { return _section; }
    // The resource whose role is "descriptor"; null when it was recognised by its bytes.
    KVTToolkit::KVTResource* descriptor() const noexcept { return _descriptor; }

private:
    KVTToolkit::KVTSection* _section;
    KVTToolkit::KVTResource* _descriptor;
};

// An application section has its descriptor and all its resources.
class KVTAppSectionReadyMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppSectionReadyMessage)

public:
    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppSectionReadyMessage)
    };

    explicit KVTAppSectionReadyMessage(KVTAppSection* section) noexcept
        : KVTAppMessage(section), _section(section)
    {
    }
    KVTAppSection* section() const noexcept { return _section; }

private:
    KVTAppSection* _section;
};

// Chooses the constructor by which a per-kind message (below) takes over
// its generic message's payload.
struct KVTAppPerKindForm {};

// A resource of a section, before it is read.
class KVTAppResourceFoundMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppResourceFoundMessage)

public:
    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppResourceFoundMessage)
    };

    KVTAppResourceFoundMessage(KVTToolkit::KVTSection* section, const KVTCore::KVTString& href)
        : KVTAppMessage(section), _section(section), _ownHref(href), _href(&_ownHref)
    {
    }
    KVTAppResourceFoundMessage(KVTToolkit::KVTSection* section, const KVTCore::KVTString& href,
                               KVTAppTextOutlivesMessage) noexcept
        : KVTAppMessage(section), _section(section), _href(&href)
    {
    }
    KVTAppResourceFoundMessage(const KVTAppResourceFoundMessage& other)
        : KVTAppMessage(other), _section(other._section), _ownHref(*other._href), _href(&_ownHref)
    {
    }
    KVTAppResourceFoundMessage& operator=(const KVTAppResourceFoundMessage&) = delete;
    KVTToolkit::KVTSection* section() const noexcept { return _section; }
    const KVTCore::KVTString& href() const noexcept { return *_href; }

protected:
    // A per-kind form, which lives within the generic message's dispatch:
    // it reads the generic message's href.
    KVTAppResourceFoundMessage(const KVTAppResourceFoundMessage& generic, KVTAppPerKindForm) noexcept
        : KVTAppMessage(generic), _section(generic._section), _href(generic._href)
    {
    }

private:
    KVTToolkit::KVTSection* _section;
    KVTCore::KVTString _ownHref;
    const KVTCore::KVTString* _href;
};

// Progress of copying a resource entry: bytes copied so far.
class KVTAppResourceLoadingMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppResourceLoadingMessage)

public:
    KVTAppResourceLoadingMessage(KVTToolkit::KVTSection* section, const KVTCore::KVTString& href,
                                 std::uint32_t bytesRead)
        : KVTAppMessage(section), _section(section), _href(href), _bytesRead(bytesRead)
    {
    }
    KVTToolkit::KVTSection* section() const noexcept { return _section; }
    const KVTCore::KVTString& href() const noexcept { return _href; }
    std::uint32_t bytesRead() const noexcept { return _bytesRead; }

private:
    KVTToolkit::KVTSection* _section;
    KVTCore::KVTString _href;
    std::uint32_t _bytesRead;
};

// A delivered resource belongs to the section that sends this.
class KVTAppResourceReadyMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppResourceReadyMessage)

public:
    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppResourceReadyMessage)
    };

    KVTAppResourceReadyMessage(KVTToolkit::KVTSection* section, KVTToolkit::KVTResource* resource) noexcept
        : KVTAppMessage(section), _section(section), _resource(resource)
    {
    }
    KVTToolkit::KVTSection* section() const noexcept { return _section; }
    KVTToolkit::KVTResource* resource() const noexcept { return _resource; }

private:
    KVTToolkit::KVTSection* _section;
    KVTToolkit::KVTResource* _resource;
};

// A found resource is delivered: extractor(token, href) opens a new stream
// of its bytes, which the caller deletes, for as long as the loader lives.
class KVTAppResourceAvailableMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppResourceAvailableMessage)

public:
    using Extractor = KVTCore::KVTInputStream* (*)(void* token, const KVTCore::KVTString& href);

    class Response : public KVTAppMessage::Response {
        KVT_APP_RESPONSE(KVTAppResourceAvailableMessage)

    public:
        explicit Response(bool flag = false) noexcept : _flag(flag) {}
        bool getFlag() const noexcept { return _flag; }
        void setFlag(bool flag) noexcept { _flag = flag; }

        // A delivery makes an answer at every resource and drops it before
        // the next: the thread keeps the last one's block for the next of
        // its size (this class's and each kind's).
        static void* operator new(std::size_t bytes);
        static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
        static void operator delete(void* block, std::size_t bytes) noexcept;

    private:
        bool _flag;
    };

    KVTAppResourceAvailableMessage(KVTToolkit::KVTSection* section, const KVTCore::KVTString& href,
                                   Extractor extractor, void* token)
        : KVTAppMessage(section), _section(section), _ownHref(href), _href(&_ownHref), _extractor(extractor),
          _token(token)
    {
    }
    KVTAppResourceAvailableMessage(KVTToolkit::KVTSection* section, const KVTCore::KVTString& href,
                                   Extractor extractor, void* token, KVTAppTextOutlivesMessage) noexcept
        : KVTAppMessage(section), _section(section), _href(&href), _extractor(extractor), _token(token)
    {
    }
    KVTAppResourceAvailableMessage(const KVTAppResourceAvailableMessage& other)
        : KVTAppMessage(other), _section(other._section), _ownHref(*other._href), _href(&_ownHref),
          _extractor(other._extractor), _token(other._token)
    {
    }
    KVTAppResourceAvailableMessage& operator=(const KVTAppResourceAvailableMessage&) = delete;
    KVTToolkit::KVTSection* section() const noexcept { return _section; }
    const KVTCore::KVTString& href() const noexcept { return *_href; }
    Extractor extractor() const noexcept { return _extractor; }
    void* token() const noexcept { return _token; }

protected:
    // A per-kind form, which lives within the generic message's dispatch:
    // it reads the generic message's href.
    KVTAppResourceAvailableMessage(const KVTAppResourceAvailableMessage& generic, KVTAppPerKindForm) noexcept
        : KVTAppMessage(generic), _section(generic._section), _href(generic._href),
          _extractor(generic._extractor), _token(generic._token)
    {
    }

private:
    KVTToolkit::KVTSection* _section;
    KVTCore::KVTString _ownHref;
    const KVTCore::KVTString* _href;
    Extractor _extractor;
    void* _token;
};

// Last of every load that reads the whole package.
class KVTAppDocumentReadyMessage : public KVTAppMessage {
    KVT_APP_MESSAGE(KVTAppDocumentReadyMessage)
};

} // namespace KVTApplicationFramework

// The per-kind forms, which a section kind's relay sends in place of the
// generic message. Each has a key of its own, so only its own handlers see
// it; it carries the generic message's payload (the resource messages read
// the generic one's href, as they live within its dispatch). For kind K they
// are KVTAppKSectionReadyMessage, KVTAppKSectionDescriptorAvailableMessage,
// KVTAppKResourceFoundMessage, KVTAppKResourceReadyMessage and
// KVTAppKResourceAvailableMessage, all but resource-ready with a Response
// derived from the generic one.
#define KVT_APP_PER_KIND_MESSAGE(Name, Generic)                                              \
    KVT_APP_MESSAGE(Name)                                                                    \
                                                                                             \
public:                                                                                      \
    explicit Name(const Generic& generic) : Generic(generic) {}

// The same for a generic message with a per-kind constructor: the per-kind
// message is made and sent while its generic message is being dispatched,
// so it reads the generic message's texts instead of copying them.
#define KVT_APP_PER_KIND_READING_MESSAGE(Name, Generic)                                      \
    KVT_APP_MESSAGE(Name)                                                                    \
                                                                                             \
public:                                                                                      \
    explicit Name(const Generic& generic) noexcept : Generic(generic, KVTAppPerKindForm{}) {}

#define KVT_APP_PER_KIND_MESSAGES(Kind)                                                      \
    class KVTApp##Kind##SectionReadyMessage : public KVTAppSectionReadyMessage {             \
        KVT_APP_PER_KIND_MESSAGE(KVTApp##Kind##SectionReadyMessage, KVTAppSectionReadyMessage) \
                                                                                             \
        class Response : public KVTAppSectionReadyMessage::Response {                        \
            KVT_APP_RESPONSE(KVTApp##Kind##SectionReadyMessage)                              \
        };                                                                                   \
    };                                                                                       \
                                                                                             \
    class KVTApp##Kind##SectionDescriptorAvailableMessage                                    \
        : public KVTAppSectionDescriptorAvailableMessage {                                   \
        KVT_APP_PER_KIND_MESSAGE(KVTApp##Kind##SectionDescriptorAvailableMessage,            \
                                 KVTAppSectionDescriptorAvailableMessage)                    \
                                                                                             \
        KVTApp##Kind##SectionDescriptorAvailableMessage(KVTToolkit::KVTSection* section,     \
                                                        KVTToolkit::KVTResource* descriptor) noexcept \
            : KVTAppSectionDescriptorAvailableMessage(section, descriptor)                   \
        {                                                                                    \
        }                                                                                    \
                                                                                             \
        class Response : public KVTAppSectionDescriptorAvailableMessage::Response {          \
            KVT_APP_RESPONSE(KVTApp##Kind##SectionDescriptorAvailableMessage)                \
                                                                                             \
        public:                                                                              \
            explicit Response(KVTToolkit::KVTSectionDescriptorReader* filter = nullptr) noexcept \
                : KVTAppSectionDescriptorAvailableMessage::Response(filter)                  \
            {                                                                                \
            }                                                                                \
        };                                                                                   \
    };                                                                                       \
                                                                                             \
    class KVTApp##Kind##ResourceFoundMessage : public KVTAppResourceFoundMessage {           \
        KVT_APP_PER_KIND_READING_MESSAGE(KVTApp##Kind##ResourceFoundMessage, KVTAppResourceFoundMessage) \
                                                                                             \
        /* Carries the generic answer's status. */                                           \
        class Response : public KVTAppResourceFoundMessage::Response {                       \
            KVT_APP_RESPONSE(KVTApp##Kind##ResourceFoundMessage)                             \
                                                                                             \
        public:                                                                              \
            explicit Response(const KVTAppResourceFoundMessage::Response& generic) noexcept  \
            {                                                                                \
                setStatus(generic.status());                                                 \
            }                                                                                \
        };                                                                                   \
    };                                                                                       \
                                                                                             \
    class KVTApp##Kind##ResourceReadyMessage : public KVTAppResourceReadyMessage {           \
        KVT_APP_PER_KIND_MESSAGE(KVTApp##Kind##ResourceReadyMessage, KVTAppResourceReadyMessage) \
    };                                                                                       \
                                                                                             \
    class KVTApp##Kind##ResourceAvailableMessage : public KVTAppResourceAvailableMessage {   \
        KVT_APP_PER_KIND_READING_MESSAGE(KVTApp##Kind##ResourceAvailableMessage,             \
                                         KVTAppResourceAvailableMessage)                     \
                                                                                             \
        /* Carries the generic answer's status and flag. */                                  \
        class Response : public KVTAppResourceAvailableMessage::Response {                   \
            KVT_APP_RESPONSE(KVTApp##Kind##ResourceAvailableMessage)                         \
                                                                                             \
        public:                                                                              \
            explicit Response(const KVTAppResourceAvailableMessage::Response& generic) noexcept \
                : KVTAppResourceAvailableMessage::Response(false)                            \
            {                                                                                \
                setStatus(generic.status());                                                 \
                setFlag(generic.getFlag());                                                  \
            }                                                                                \
        };                                                                                   \
    };

namespace KVTApplicationFramework {

// "com.orvane.kvt.Data", "com.orvane.kvt.corpus", "com.orvane.kvt.corpusGlobal",
// "com.orvane.kvt.lamina" and "com.orvane.kvt.laminaGlobal" sections.
KVT_APP_PER_KIND_MESSAGES(Data)
KVT_APP_PER_KIND_MESSAGES(Corpus)
KVT_APP_PER_KIND_MESSAGES(CorpusGlobal)
KVT_APP_PER_KIND_MESSAGES(Lamina)
KVT_APP_PER_KIND_MESSAGES(LaminaGlobal)

} // namespace KVTApplicationFramework

#undef KVT_APP_PER_KIND_MESSAGES
#undef KVT_APP_PER_KIND_MESSAGE
#undef KVT_APP_PER_KIND_READING_MESSAGE
