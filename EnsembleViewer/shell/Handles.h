#pragma once

// The handles that messages and panes pass around for model objects, views
// and sections. They hold addresses, so they are pointer-width; they are
// compared as unsigned integers and never dereferenced by their receivers.

#include "kvtapp/Message.h"

#include <cstdint>
#include <set>

namespace ObjectFramework {

// The address of an observable wrapper of one model object.
using ObjectHandle = std::uintptr_t;
// A view of a model; 0 is no particular view.
using ViewHandle = std::uintptr_t;
constexpr ViewHandle AnyView = 0;
using ObjectHandleSet = std::set<ObjectHandle>;

// What an object state files objects under. Attributes of one class are
// equal: the test compares class keys, which come from the class names as
// message keys do.
class OvObjectStateAttribute {
public:
    virtual ~OvObjectStateAttribute() = default;
    virtual KVTApplicationFramework::MessageTypeKey type() const noexcept = 0;
    virtual bool operator==(const OvObjectStateAttribute& other) const noexcept { return type() == other.type(); }
    bool operator!=(const OvObjectStateAttribute& other) const noexcept { return !(*this == other); }
    // A new attribute of the same class, or null when memory runs out.
    virtual OvObjectStateAttribute* clone() const = 0;
};

// The kinds without data: an object selected (always without a view), hidden
// or drawn transparent in a view.
#define OV_PLAIN_OBJECT_ATTRIBUTE(Name)                                                          \
    class Name : public OvObjectStateAttribute {                                                 \
    public:                                                                                      \
        static constexpr KVTApplicationFramework::MessageTypeKey classType() noexcept           \
        {                                                                                        \
            return KVTApplicationFramework::KVTAppMessageTypeKey(#Name);                         \
        }                                                                                        \
        KVTApplicationFramework::MessageTypeKey type() const noexcept override { return classType(); } \
        OvObjectStateAttribute* clone() const override;                                          \
    };

OV_PLAIN_OBJECT_ATTRIBUTE(SelectedObjectAttribute)
OV_PLAIN_OBJECT_ATTRIBUTE(HiddenObjectAttribute)
OV_PLAIN_OBJECT_ATTRIBUTE(TransparentObjectAttribute)

#undef OV_PLAIN_OBJECT_ATTRIBUTE

} // namespace ObjectFramework

// The name a presenter gives one of its sections in its messages; only that
// presenter can turn it back into a section.
using OvSectionKey = std::uintptr_t;
