#pragma once

// What has been recorded for one model object: the attributes recorded
// without a view and, per view, the attributes recorded there, at most one
// of each kind. The state owns the attributes it holds.

#include "EnsembleViewer/shell/Handles.h"

#include <map>
#include <set>

namespace ObjectFramework {

// Orders attributes by kind, so a set holds one attribute of each kind and
// is searched by kind key.
struct OvAttributeKindOrder {
    using is_transparent = void;
    using Key = KVTApplicationFramework::MessageTypeKey;
    bool operator()(const OvObjectStateAttribute* a, const OvObjectStateAttribute* b) const noexcept
    {
        return a->type() < b->type();
    }
    bool operator()(const OvObjectStateAttribute* a, Key b) const noexcept { return a->type() < b; }
    bool operator()(Key a, const OvObjectStateAttribute* b) const noexcept { return a < b->type(); }
};

using OvObjectStateAttributeSet = std::set<OvObjectStateAttribute*, OvAttributeKindOrder>;

class OvObjectState {
public:
    OvObjectState() = default;
    OvObjectState(const OvObjectState&) = delete;
    OvObjectState& operator=(const OvObjectState&) = delete;
    OvObjectState(OvObjectState&& other) noexcept;
    OvObjectState& operator=(OvObjectState&& other) noexcept;
    // Deletes every attribute held.
    virtual ~OvObjectState();

    // View 0: the attributes recorded without a view. Another view's set is
    // made empty when missing.
    virtual OvObjectStateAttributeSet& attributes(ViewHandle view);
    // Records a clone of the attribute unless its kind is recorded there
    // already. A clone that cannot be made throws "E_OUTOFMEMORY".
    virtual void addAttribute(const OvObjectStateAttribute& attribute, ViewHandle view);
    // Drops and deletes the attribute of that kind; a view never seen is
    // left alone, an emptied view stays.
    virtual void removeAttribute(const OvObjectStateAttribute& attribute, ViewHandle view);
    // Takes over an empty state; a state that holds attributes is refused,
    // for two states never share an attribute.
    virtual OvObjectState& assign(const OvObjectState& other);
    // Same views, each with the same attributes in the same order; what is
    // recorded without a view is not compared.
    virtual bool operator==(const OvObjectState& other) const;
    bool operator!=(const OvObjectState& other) const { return !(*this == other); }

    // The recorded attribute of that kind, or null; creates nothing. A null
    // attribute throws.
    OvObjectStateAttribute* getAttribute(const OvObjectStateAttribute* attribute, ViewHandle view) const;

    const OvObjectStateAttributeSet& globalAttributes() const noexcept { return _globalAttributes; }
    const std::map<ViewHandle, OvObjectStateAttributeSet>& viewAttributes() const noexcept { return _viewAttributes; }
    bool empty() const noexcept;

private:
    void _deleteAll() noexcept;

    OvObjectStateAttributeSet _globalAttributes;
    std::map<ViewHandle, OvObjectStateAttributeSet> _viewAttributes;
};

} // namespace ObjectFramework
