#include "kvt/package/Bookmark.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"

#include <algorithm>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

KVTBookmark::~KVTBookmark()
{
    // Children are taken apart one at a time with their own children moved
    // to the work list first, so a hostile depth cannot exhaust the stack.
    std::vector<KVTBookmark*> doomed(std::move(_children));
    _children.clear();
    while (!doomed.empty()) {
        KVTBookmark* bookmark = doomed.back();
        doomed.pop_back();
        for (KVTBookmark* child : bookmark->_children)
            doomed.push_back(child);
        bookmark->_children.clear();
        delete bookmark;
    }
}

void KVTBookmark::addChildBookmark(KVTBookmark* child)
{
    if (child && child != this)
        _children.push_back(child);
}

void KVTBookmark::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTBookmark::parseAttributeList");
    KVTString* fields[] = {&_name, &_href};
    KVTReadTextAttributes(attributes, {"name", "href"}, fields);
}

void KVTBookmark::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (_children.empty() && _name.unitCount() == 0 && _href.unitCount() == 0)
        return;
    const KVTString prefix = namespaceXML(flags);
    const KVTString none;
    // The root with its own name and link too: a tree read back is the tree
    // written.
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Bookmark"), prefix);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), _name, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"href"), _href, none);
    // Each entry: a bookmark whose element is open and the next child to write.
    std::vector<std::pair<const KVTBookmark*, std::size_t>> open{{this, 0}};
    while (!open.empty()) {
        auto& [bookmark, next] = open.back();
        if (next == bookmark->_children.size()) {
            serializer.endElement();
            open.pop_back();
            continue;
        }
        const KVTBookmark* child = bookmark->_children[next++];
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Bookmark"), prefix);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), child->_name, none);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"href"), child->_href, none);
        open.emplace_back(child, 0);
    }
}

KVTBookmarkStack::~KVTBookmarkStack()
{
    if (!_open.empty())
        delete _open.front();
}

void KVTBookmarkStack::begin(KVTBookmark* root)
{
    if (!_open.empty())
        delete _open.front();
    _open.clear();
    if (root)
        _open.push_back(root);
}

bool KVTBookmarkStack::nest(std::size_t depth, KVTBookmark* bookmark)
{
    if (!bookmark)
        return false;
    if (depth < 2 || depth - 2 >= _open.size()) {
        delete bookmark;
        return false;
    }
    // Room for the push below before the child is handed over; grown
    // geometrically, so a deep tree stays linear.
    if (_open.capacity() < depth)
        _open.reserve(std::max<std::size_t>(depth, 2 * _open.capacity()));
    _open[depth - 2]->addChildBookmark(bookmark);
    _open.resize(depth - 1);
    _open.push_back(bookmark);
    return true;
}

KVTBookmark* KVTBookmarkStack::take()
{
    KVTBookmark* root = _open.empty() ? nullptr : _open.front();
    _open.clear();
    return root;
}

} // namespace KVTToolkit
