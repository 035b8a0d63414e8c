/*
 * Puts COM DOM interfaces over a parsed XML tree. Document loads a file into a shared XmlDocument,
 * and its methods hand out small node, list and map objects made on demand through Answer. Those
 * objects hold raw node pointers next to a share of the tree, so they stay usable after the
 * document is released or loads another file; they then still show the old tree. As wrappers are
 * made anew for each request, asking twice for one node gives two different COM objects. Absent
 * items answer S_FALSE with a null pointer, which SUCCEEDED accepts, so callers have to test the
 * pointer as well.
 */
#include "platform/xml/DomDocument.h"

#include "platform/com/ClassRegistry.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using Tree = std::shared_ptr<KVTPlatform::XmlDocument>;

// The text is copied by length into a new BSTR that the caller frees. Empty text still gives a
// real, zero-length BSTR, so null here means that the allocation failed.
HRESULT AnswerText(BSTR* out, const std::wstring& text)
{
    if (out == nullptr)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A node's value: its text, or VT_NULL for none (elements, documents).
HRESULT AnswerValue(VARIANT* out, const std::wstring* text)
{
    if (out == nullptr)
        return E_POINTER;
    // Initialises without clearing, so the caller must not pass a variant that still owns
    // something.
    VariantInit(out);
    if (text == nullptr) {
        out->vt = VT_NULL;
        return S_OK;
    }
    out->bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    if (out->bstrVal == nullptr)
        return E_OUTOFMEMORY;
    // The type is set only once the string exists; a failed allocation leaves the variant empty
    // rather than claiming a null string.
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT AnswerType(DOMNodeType* out, DOMNodeType type)
{
    if (out == nullptr)
        return E_POINTER;
    *out = type;
    return S_OK;
}

// Nodes without attributes answer S_FALSE and null.
HRESULT NoAttributes(IXMLDOMNamedNodeMap** map)
{
    if (map == nullptr)
        return E_POINTER;
    *map = nullptr;
    return S_FALSE;
}

// A null BSTR is a valid empty string in COM. The stored length is used, so embedded zeros
// survive.
std::wstring BstrText(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// Creates one wrapper object and passes its first reference to the caller, who must release it.
// The out pointer is cleared first, so each failure after that leaves null behind.
template <class Object, class Interface, class... Args>
HRESULT Answer(Interface** out, Args&&... args)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    Object* made = nullptr;
    // Constructor arguments are strings, vectors and tree shares whose copying can throw, and an
    // exception must not cross a COM method.
    try {
        made = KVTComObject<Interface>::template Create<Object>(std::forward<Args>(args)...);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (made == nullptr)
        return E_OUTOFMEMORY;
    *out = made;
    return S_OK;
}

// An attribute: its name and value as read, and the tree it belongs to.
class AttributeNode : public KVTComObject<IXMLDOMNode> {
public:
    AttributeNode(Tree tree, std::wstring name, std::wstring value)
        : _tree(std::move(tree)), _name(std::move(name)), _value(std::move(value))
    {
    }
    HRESULT get_nodeName(BSTR* name) override { return AnswerText(name, _name); }
    HRESULT get_nodeValue(VARIANT* value) override { return AnswerValue(value, &_value); }
    HRESULT get_nodeType(DOMNodeType* type) override { return AnswerType(type, NODE_ATTRIBUTE); }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** map) override { return NoAttributes(map); }
    HRESULT get_childNodes(IXMLDOMNodeList** list) override;
    HRESULT get_text(BSTR* text) override { return AnswerText(text, _value); }

private:
    Tree _tree;
    std::wstring _name, _value;
};

// Wraps an element or a text node. Whatever is not an element is presented as text, under the
// fixed name "#text".
class TreeNode : public KVTComObject<IXMLDOMNode> {
public:
    TreeNode(Tree tree, KVTPlatform::XmlNode* node) : _tree(std::move(tree)), _node(node) {}
    HRESULT get_nodeName(BSTR* name) override
    {
        return AnswerText(name, _node->isElement() ? _node->name() : std::wstring(L"#text"));
    }
    HRESULT get_nodeValue(VARIANT* value) override
    {
        // An element has no value of its own and answers VT_NULL; its text is read through
        // get_text.
        return AnswerValue(value, _node->isElement() ? nullptr : &_node->value());
    }
    HRESULT get_nodeType(DOMNodeType* type) override
    {
        return AnswerType(type, _node->isElement() ? NODE_ELEMENT : NODE_TEXT);
    }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** map) override;
    HRESULT get_childNodes(IXMLDOMNodeList** list) override;
    HRESULT get_text(BSTR* text) override
    {
        // textContent builds a new string, which can run out of memory before AnswerText is
        // reached.
        try {
            return AnswerText(text, _node->textContent());
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // Keeps the node below alive: the tree owns its nodes, and _node is only a pointer into it.
    // The two must always come from the same document.
    Tree _tree;
    KVTPlatform::XmlNode* _node;
};

// A fixed list of nodes, collected when it was made; it is not searched again later.
class NodeList : public KVTComObject<IXMLDOMNodeList> {
public:
    NodeList(Tree tree, std::vector<KVTPlatform::XmlNode*> nodes) : _tree(std::move(tree)), _nodes(std::move(nodes))
    {
    }
    HRESULT get_length(LONG* length) override
    {
        if (length == nullptr)
            return E_POINTER;
        *length = static_cast<LONG>(_nodes.size());
        return S_OK;
    }
    HRESULT get_item(LONG index, IXMLDOMNode** item) override
    {
        if (item == nullptr)
            return E_POINTER;
        *item = nullptr;
        // With 3 nodes, indexes 0 to 2 give an item, while 3 and -1 give S_FALSE and null. A loop
        // may therefore run until the item is null.
        if (index < 0 || static_cast<std::size_t>(index) >= _nodes.size())
            return S_FALSE;
        return Answer<TreeNode>(item, _tree, _nodes[static_cast<std::size_t>(index)]);
    }

private:
    Tree _tree;
    std::vector<KVTPlatform::XmlNode*> _nodes;
};

// Holds the element rather than a copy of its attributes, and makes an AttributeNode with copied
// name and value for each item asked for.
class AttributeMap : public KVTComObject<IXMLDOMNamedNodeMap> {
public:
    AttributeMap(Tree tree, KVTPlatform::XmlNode* element) : _tree(std::move(tree)), _element(element) {}
    HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) override
    {
        if (item == nullptr)
            return E_POINTER;
        *item = nullptr;
        const std::wstring wanted = BstrText(name);
        const std::wstring* value = _element->attribute(wanted);
        // A missing attribute is a normal answer, not an error. One that is present but empty
        // still gives a node, with empty text.
        if (value == nullptr)
            return S_FALSE;
        return Answer<AttributeNode>(item, _tree, wanted, *value);
    }
    HRESULT get_length(LONG* length) override
    {
        if (length == nullptr)
            return E_POINTER;
        *length = static_cast<LONG>(_element->attributes().size());
        return S_OK;
    }
    HRESULT get_item(LONG index, IXMLDOMNode** item) override
    {
        if (item == nullptr)
            return E_POINTER;
        *item = nullptr;
        const auto& all = _element->attributes();
        if (index < 0 || static_cast<std::size_t>(index) >= all.size())
            return S_FALSE;
        const KVTPlatform::XmlAttribute& a = all[static_cast<std::size_t>(index)];
        return Answer<AttributeNode>(item, _tree, a.name, a.value);
    }

private:
    Tree _tree;
    KVTPlatform::XmlNode* _element;
};

// An attribute has no child nodes here: the answer is a valid list of length 0, and the value is
// read from the attribute itself.
HRESULT AttributeNode::get_childNodes(IXMLDOMNodeList** list)
{
    return Answer<NodeList>(list, _tree, std::vector<KVTPlatform::XmlNode*>());
}

HRESULT TreeNode::get_attributes(IXMLDOMNamedNodeMap** map)
{
    // Text nodes answer S_FALSE and null, while an element without attributes gets a map of length
    // 0.
    if (!_node->isElement())
        return NoAttributes(map);
    return Answer<AttributeMap>(map, _tree, _node);
}

HRESULT TreeNode::get_childNodes(IXMLDOMNodeList** list)
{
    // The vector can throw while growing, before Answer and its own guard are entered.
    try {
        std::vector<KVTPlatform::XmlNode*> children;
        for (const auto& child : _node->children())
            children.push_back(child.get());
        return Answer<NodeList>(list, _tree, std::move(children));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Holds the current tree, or none before the first successful load and after a failed one. Without
// a tree the queries answer empty lists, empty text or S_FALSE instead of failing.
class Document : public KVTComObject<IXMLDOMDocument> {
public:
    HRESULT get_nodeName(BSTR* name) override { return AnswerText(name, L"#document"); }
    HRESULT get_nodeValue(VARIANT* value) override { return AnswerValue(value, nullptr); }
    HRESULT get_nodeType(DOMNodeType* type) override { return AnswerType(type, NODE_DOCUMENT); }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** map) override { return NoAttributes(map); }
    HRESULT get_childNodes(IXMLDOMNodeList** list) override
    {
        std::vector<KVTPlatform::XmlNode*> nodes;
        // The only child listed is the root element, so the length is 0 or 1.
        if (_tree && _tree->root() != nullptr)
            nodes.push_back(_tree->root());
        return Answer<NodeList>(list, _tree, std::move(nodes));
    }
    HRESULT get_text(BSTR* text) override
    {
        try {
            return AnswerText(text, _tree && _tree->root() ? _tree->root()->textContent() : std::wstring());
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT load(VARIANT source, VARIANT_BOOL* success) override
    {
        if (success != nullptr)
            *success = VARIANT_FALSE;
        // Only a file path in a BSTR is taken. A refused source leaves the tree loaded earlier in
        // place, unlike a file that fails to load.
        if (source.vt != VT_BSTR)
            return E_INVALIDARG;
        try {
            auto tree = std::make_shared<KVTPlatform::XmlDocument>(KVTPlatform::DOMDocumentLimits());
            const bool read = tree->loadFile(BstrText(source.bstrVal));
            // Read before the tree is moved away or dropped, so the reason outlives a failed load.
            // The tree is replaced only after reading ends; on failure the old one is let go and
            // the document becomes empty.
            _reason = tree->message();
            _tree = read ? std::move(tree) : nullptr;
        } catch (...) {
            _tree = nullptr;
            return E_OUTOFMEMORY;
        }
        if (success != nullptr)
            *success = _tree ? VARIANT_TRUE : VARIANT_FALSE;
        // A file that cannot be read or parsed answers S_FALSE, with success set to false; error
        // codes are kept for a wrong argument or lack of memory.
        return _tree ? S_OK : S_FALSE;
    }
    HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** list) override
    {
        try {
            std::vector<KVTPlatform::XmlNode*> nodes;
            if (_tree)
                nodes = _tree->getElementsByTagName(BstrText(name));
            return Answer<NodeList>(list, _tree, std::move(nodes));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT get_documentElement(IXMLDOMNode** root) override
    {
        if (root == nullptr)
            return E_POINTER;
        *root = nullptr;
        if (!_tree || _tree->root() == nullptr)
            return S_FALSE;
        return Answer<TreeNode>(root, _tree, _tree->root());
    }
    HRESULT get_parseReason(BSTR* reason) override { return AnswerText(reason, _reason); }

protected:
    // The document interface derives from the node interface, so the same object can also be asked
    // for as a plain node.
    void* _extraInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IXMLDOMNode) ? static_cast<IXMLDOMNode*>(this) : nullptr;
    }

private:
    Tree _tree;
    std::wstring _reason;
};

} // namespace

namespace KVTPlatform {
// One set of limits for the whole process, created on first use. It is returned by reference so
// that a program can change it, and each later load passes it to its new tree.
XmlLimits& DOMDocumentLimits() noexcept
{
    static XmlLimits limits;
    return limits;
}
} // namespace KVTPlatform

HRESULT KVTRegisterDOMDocumentClass() noexcept
{
    return KVTRegisterClass(CLSID_DOMDocument, L"Msxml2.DOMDocument.3.0", L"Msxml2.DOMDocument",
                            [](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                                if (out == nullptr)
                                    return E_POINTER;
                                *out = nullptr;
                                // The object cannot be built into an outer one, so a request for
                                // that is refused before anything is created.
                                if (outer != nullptr)
                                    return CLASS_E_NOAGGREGATION;
                                auto* document = KVTComObject<IXMLDOMDocument>::Create<Document>();
                                if (document == nullptr)
                                    return E_OUTOFMEMORY;
                                // On success the caller gets its own reference, and the Release
                                // that follows drops the one from creation. If the interface is
                                // not supported, that same Release frees the object.
                                const HRESULT hr = document->QueryInterface(iid, out);
                                document->Release();
                                return hr;
                            });
}
