#pragma once

// A small element tree read with expat: elements with their names and
// attributes as written (prefixes kept, no namespace processing), text
// nodes, and document order. Documents with a DTD internal subset, entity
// declarations or external entities are refused; nothing is fetched.
// Reading past a limit of XmlLimits fails cleanly like malformed input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace KVTPlatform {

struct XmlAttribute {
    std::wstring name;
    std::wstring value;
};

class XmlNode {
public:
    enum class Kind { Element, Text };

    // Frees what lies below without recursion, however deep it was built.
    ~XmlNode();
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    static std::unique_ptr<XmlNode> MakeElement(std::wstring name);
    static std::unique_ptr<XmlNode> MakeText(std::wstring value);

    Kind kind() const noexcept { return _kind; }
    bool isElement() const noexcept { return _kind == Kind::Element; }
    // An element's name as written ("xhtml:div" stays so); empty for text.
    const std::wstring& name() const noexcept { return _name; }
    // A text node's characters (CDATA included); empty for an element.
    const std::wstring& value() const noexcept { return _value; }
    void setValue(std::wstring value) { _value = std::move(value); }
    // The line of the document the node starts on (1 based; 0 when built).
    std::uint64_t line() const noexcept { return _line; }

    // Attributes in the order written.
    const std::vector<XmlAttribute>& attributes() const noexcept { return _attributes; }
    // The value of the attribute of that exact name, or null.
    const std::wstring* attribute(std::wstring_view name) const noexcept;
    // Replaces the value of an existing attribute in its place, or adds one.
    void setAttribute(std::wstring_view name, std::wstring value);
    bool removeAttribute(std::wstring_view name);

    XmlNode* parent() const noexcept { return _parent; }
    const std::vector<std::unique_ptr<XmlNode>>& children() const noexcept { return _children; }
    XmlNode* appendChild(std::unique_ptr<XmlNode> child);
    // Takes the child out of this node and hands it back; null when it is
    // not a child of this node.
    std::unique_ptr<XmlNode> removeChild(const XmlNode* child);

    // Child elements only, in order.
    std::vector<XmlNode*> childElements() const;
    // Every element below this one (not itself) whose name equals `name`, in
    // document order; "*" matches every element.
    std::vector<XmlNode*> getElementsByTagName(std::wstring_view name) const;
    // The characters of every text node below, in document order.
    std::wstring textContent() const;
    // Visits this node and every node below it in document order; the
    // visitor answers false to stop the walk, and walk then answers false.
    bool walk(const std::function<bool(XmlNode&)>& visit);

private:
    friend class XmlTreeBuilder;
    XmlNode(Kind kind, std::wstring text);

    Kind _kind;
    std::wstring _name;
    std::wstring _value;
    std::uint64_t _line = 0;
    std::vector<XmlAttribute> _attributes;
    std::vector<std::unique_ptr<XmlNode>> _children;
    XmlNode* _parent = nullptr;
};

struct XmlLimits {
    // Bytes of the document.
    std::size_t maxBytes = 16u << 20;
    // Nesting of elements; the document element is depth 1.
    unsigned maxDepth = 256;
    // Elements, attributes and text nodes together.
    std::size_t maxNodes = 1u << 20;
};

enum class XmlError {
    None,
    CannotRead,   // the file is missing, unreadable or not a regular file
    Malformed,    // not well-formed XML (the message has expat's text)
    Forbidden,    // a DTD internal subset, an entity declaration, an external entity
    TooLarge,     // more bytes than maxBytes
    TooDeep,      // nesting beyond maxDepth
    TooManyNodes, // more than maxNodes
    OutOfMemory,
};

class XmlDocument {
public:
    XmlDocument() = default;
    explicit XmlDocument(const XmlLimits& limits) : _limits(limits) {}

    // Each load drops what an earlier one read. False with error() set on
    // any failure, and then root() is null.
    bool loadBytes(std::string_view bytes);
    // The path follows the core's file-name rule.
    bool loadFile(std::wstring_view path);

    // The document element, null until a load succeeded.
    XmlNode* root() const noexcept { return _root.get(); }
    XmlError error() const noexcept { return _error; }
    // What went wrong, with the line where the parser stood ("" on success).
    const std::wstring& message() const noexcept { return _message; }
    const XmlLimits& limits() const noexcept { return _limits; }

    // Elements of that name anywhere in the document, the document element
    // included, in document order; "*" matches every element.
    std::vector<XmlNode*> getElementsByTagName(std::wstring_view name) const;

private:
    bool _fail(XmlError error, std::wstring message);

    XmlLimits _limits;
    std::unique_ptr<XmlNode> _root;
    XmlError _error = XmlError::None;
    std::wstring _message;
};

// Wide text (UTF-16 units) from UTF-8 that is known to be well formed, as
// expat hands it over.
std::wstring WideFromXmlText(std::string_view utf8);

} // namespace KVTPlatform
