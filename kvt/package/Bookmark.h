#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <vector>

namespace KVTToolkit {

// A tree of named links. A bookmark owns its children. Writing and
// destruction walk the tree without recursion, so any depth is safe.
class KVTBookmark : public KVTXMLBuildable, public KVTXMLSerializable {
public:
    KVTBookmark() = default;
    KVTBookmark(const KVTBookmark&) = delete;
    KVTBookmark& operator=(const KVTBookmark&) = delete;
    // Deletes the whole subtree.
    ~KVTBookmark() override;

    // Takes the child over; null is ignored.
    void addChildBookmark(KVTBookmark* child);
    std::size_t childCount() const noexcept { return _children.size(); }
    KVTBookmark* child(std::size_t index) const { return _children.at(index); }

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    // Nothing for a root without name, link or children; else a root
    // "Bookmark" with its name and href holding the children with theirs.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& name() const noexcept { return _name; }
    const KVTCore::KVTString& href() const noexcept { return _href; }

private:
    KVTCore::KVTString _name;
    KVTCore::KVTString _href;
    std::vector<KVTBookmark*> _children;
};

// Builds a bookmark tree from the nesting of "Bookmark" elements: the root at
// depth 1, every deeper one under the open bookmark one level up. A bookmark
// whose enclosing element is no bookmark has no parent and is dropped.
// Holds the tree until it is taken.
class KVTBookmarkStack {
public:
    KVTBookmarkStack() = default;
    KVTBookmarkStack(const KVTBookmarkStack&) = delete;
    KVTBookmarkStack& operator=(const KVTBookmarkStack&) = delete;
    ~KVTBookmarkStack();

    // A new tree; one held before is deleted.
    void begin(KVTBookmark* root);
    // A bookmark at the given element depth (2 or more); false, with the
    // bookmark deleted, when no bookmark is open one level up.
    bool nest(std::size_t depth, KVTBookmark* bookmark);
    // The root with everything attached, or null; the caller owns it.
    KVTBookmark* take();
    bool empty() const noexcept { return _open.empty(); }

private:
    // Entry k: the bookmark open at depth k + 1.
    std::vector<KVTBookmark*> _open;
};

} // namespace KVTToolkit
