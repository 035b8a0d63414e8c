#pragma once

#include "kvtcore/HashKernel.h"

#include <cstdint>
#include <type_traits>

namespace KVTApplicationFramework {

class KVTAppMessageDispatcher;

// Identifies one message class: the FNV-1a 64 hash of the class's bare name.
// Handlers in other modules find their messages by the same name text.
using MessageTypeKey = std::uint64_t;

constexpr MessageTypeKey KVTAppMessageTypeKey(const char* className) noexcept
{
    return KVTCore::tKVTFNV1A64HashKernel<>{}.hash(className, KVTCore::tKVTFNV1A64HashKernel<>::OffsetBasis);
}

// Base of every message. A message is built by its sender, usually on the
// stack, and lives only for one dispatch.
class KVTAppMessage {
public:
    class Response;

    // What a component implements to receive one message class. A handler
    // belongs to whoever registered it and must be unregistered before it
    // goes; dispatchers never delete handlers.
    class Handler {
    public:
        Handler() = default;
        virtual ~Handler() = default;
        // The key of the message class served.
        virtual MessageTypeKey type() const noexcept = 0;

    private:
        friend class KVTAppMessageDispatcher;
        // Hands the message to the class's typed handle; the dispatcher calls
        // it only with a message whose key is this handler's key.
        virtual Response* _handleMessage(KVTAppMessage& message) = 0;
        // The key of the message class whose Handler this is, 0 for a handler
        // written straight on this base. Equal to type(), the dispatcher may
        // call the typed handle itself.
        virtual MessageTypeKey _classKey() const noexcept { return 0; }
    };

    // An answer. It belongs to whoever receives it from handle: the
    // dispatcher, or the sender once it sits in the sender's slot.
    class Response {
    public:
        // Ends the walk of a dispatch that has a response slot.
        static constexpr std::int32_t EndsWalk = 1;
        static constexpr std::int32_t DefaultStatus = 2;

        Response() = default;
        virtual ~Response() = default;
        // The key of the message class answered.
        virtual MessageTypeKey type() const noexcept = 0;

        std::int32_t status() const noexcept { return _status; }
        // Returns the previous status.
        std::int32_t setStatus(std::int32_t status) noexcept
        {
            std::int32_t previous = _status;
            _status = status;
            return previous;
        }

    private:
        std::int32_t _status = DefaultStatus;
    };

    KVTAppMessage() = default;
    virtual ~KVTAppMessage() = default;
    // The key of the object's concrete class.
    virtual MessageTypeKey type() const noexcept = 0;

protected:
    // A message about that section (see _route).
    explicit KVTAppMessage(const void* route) noexcept : _routeSection(route) {}

private:
    friend class KVTAppMessageDispatcher;
    // The section a message is about, for the dispatcher's index of the
    // handlers registered for one section (null: about no section, every
    // handler of the key is walked). Kept, not asked for: every routed walk
    // reads it, and a virtual call for it there cost the random-access load
    // some 3 to 5% of its time.
    const void* _route() const noexcept { return _routeSection; }
    const void* _routeSection = nullptr;
};

} // namespace KVTApplicationFramework

// Written inside the body of message class Name: its key, computed at compile
// time from the class's own name (a use with another name does not compile),
// and its nested Handler, whose handle takes exactly Name.
#define KVT_APP_MESSAGE(Name)                                                                \
public:                                                                                      \
    static constexpr ::KVTApplicationFramework::MessageTypeKey classType() noexcept          \
    {                                                                                        \
        return ::KVTApplicationFramework::KVTAppMessageTypeKey(#Name);                       \
    }                                                                                        \
    ::KVTApplicationFramework::MessageTypeKey type() const noexcept override                 \
    {                                                                                        \
        static_assert(std::is_same_v<decltype(this), const Name*>,                           \
                      "KVT_APP_MESSAGE must name its own class");                            \
        return classType();                                                                  \
    }                                                                                        \
    class Handler : public ::KVTApplicationFramework::KVTAppMessage::Handler {               \
    public:                                                                                  \
        ::KVTApplicationFramework::MessageTypeKey type() const noexcept override             \
        {                                                                                    \
            return Name::classType();                                                        \
        }                                                                                    \
        /* A new response, which the caller then owns, or null. */                          \
        virtual ::KVTApplicationFramework::KVTAppMessage::Response* handle(Name& message) = 0; \
                                                                                             \
    private:                                                                                 \
        ::KVTApplicationFramework::KVTAppMessage::Response*                                  \
        _handleMessage(::KVTApplicationFramework::KVTAppMessage& message) final              \
        {                                                                                    \
            return handle(static_cast<Name&>(message));                                      \
        }                                                                                    \
        ::KVTApplicationFramework::MessageTypeKey _classKey() const noexcept final           \
        {                                                                                    \
            return Name::classType();                                                        \
        }                                                                                    \
    };

// Written inside the body of Name::Response: answers Name's key.
#define KVT_APP_RESPONSE(Name)                                                               \
public:                                                                                      \
    ::KVTApplicationFramework::MessageTypeKey type() const noexcept override                 \
    {                                                                                        \
        return Name::classType();                                                            \
    }
