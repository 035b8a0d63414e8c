/*
 * Turns XML bytes or a file into a tree of nodes and answers searches over it. A load clears the
 * document's old state, then feeds blocks of at most 64 KiB to expat, whose callbacks reach a
 * builder that appends elements and text under the element currently open. The builder keeps the
 * first failure and stops the parser, and the load turns that into an error code and a message.
 * The finished root moves into the document only after the final block was accepted, so a failed
 * load leaves no partial tree. Parents own their children; every other node pointer here is
 * borrowed.
 */
#include "platform/xml/XmlTree.h"

#include "kvtcore/String.h"
#include "platform/kernel/Files.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

namespace KVTPlatform {

std::wstring WideFromXmlText(std::string_view utf8)
{
    // The string class does the conversion from UTF-8; its null answer becomes an empty string,
    // because a std::wstring must not be built from a null pointer.
    KVTCore::KVTString text;
    text.assign(utf8.data(), utf8.size());
    const wchar_t* units = text;
    return units != nullptr ? std::wstring(units, text.unitCount()) : std::wstring();
}

XmlNode::XmlNode(Kind kind, std::wstring text) : _kind(kind)
{
    (kind == Kind::Element ? _name : _value) = std::move(text);
}

XmlNode::~XmlNode()
{
    // Default destruction would recurse once per level and could exhaust the stack on a deep tree.
    // Descendants are moved into this flat list instead, so each nested destructor call finds no
    // children and returns at once.
    std::vector<std::unique_ptr<XmlNode>> pending = std::move(_children);
    while (!pending.empty()) {
        std::unique_ptr<XmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->_children)
            pending.push_back(std::move(child));
        node->_children.clear();
    } // each node goes with no children left
}

std::unique_ptr<XmlNode> XmlNode::MakeElement(std::wstring name)
{
    return std::unique_ptr<XmlNode>(new XmlNode(Kind::Element, std::move(name)));
}

std::unique_ptr<XmlNode> XmlNode::MakeText(std::wstring value)
{
    return std::unique_ptr<XmlNode>(new XmlNode(Kind::Text, std::move(value)));
}

const std::wstring* XmlNode::attribute(std::wstring_view name) const noexcept
{
    for (const XmlAttribute& a : _attributes)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

// Keeps names unique as long as they come through here; the search is linear and the order of
// existing attributes stays as it was.
void XmlNode::setAttribute(std::wstring_view name, std::wstring value)
{
    for (XmlAttribute& a : _attributes)
        if (a.name == name) {
            a.value = std::move(value);
            return;
        }
    _attributes.push_back({std::wstring(name), std::move(value)});
}

bool XmlNode::removeAttribute(std::wstring_view name)
{
    auto found = std::find_if(_attributes.begin(), _attributes.end(),
                              [&](const XmlAttribute& a) { return a.name == name; });
    if (found == _attributes.end())
        return false;
    _attributes.erase(found);
    return true;
}

// Takes ownership and returns a borrowed pointer, or null for a null child. The pointer survives
// later appends, since a growing vector moves the owning pointers and not the nodes.
XmlNode* XmlNode::appendChild(std::unique_ptr<XmlNode> child)
{
    if (!child)
        return nullptr;
    child->_parent = this;
    _children.push_back(std::move(child));
    return _children.back().get();
}

// Matches by address, not by content. The caller owns the result, so ignoring it destroys the
// whole subtree.
std::unique_ptr<XmlNode> XmlNode::removeChild(const XmlNode* child)
{
    auto found = std::find_if(_children.begin(), _children.end(),
                              [&](const std::unique_ptr<XmlNode>& c) { return c.get() == child; });
    if (found == _children.end())
        return nullptr;
    std::unique_ptr<XmlNode> taken = std::move(*found);
    _children.erase(found);
    // A detached node must not keep pointing at a parent that may be destroyed before it.
    taken->_parent = nullptr;
    return taken;
}

std::vector<XmlNode*> XmlNode::childElements() const
{
    std::vector<XmlNode*> out;
    for (const auto& c : _children)
        if (c->isElement())
            out.push_back(c.get());
    return out;
}

// Preorder walk: each stack entry holds a node and the index of its next child. The visitor must
// leave the visited node alive, because its children are examined right after the visit.
bool XmlNode::walk(const std::function<bool(XmlNode&)>& visit)
{
    // An explicit stack: trees built by hand have no depth limit.
    std::vector<std::pair<XmlNode*, std::size_t>> stack;
    if (!visit(*this))
        return false;
    stack.emplace_back(this, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->_children.size()) {
            stack.pop_back();
            continue;
        }
        // The index advances before anything is pushed, since emplace_back may reallocate the
        // stack and leave the references node and next dangling.
        XmlNode* child = node->_children[next++].get();
        if (!visit(*child))
            return false;
        if (!child->_children.empty())
            stack.emplace_back(child, 0);
    }
    return true;
}

std::vector<XmlNode*> XmlNode::getElementsByTagName(std::wstring_view name) const
{
    std::vector<XmlNode*> out;
    const bool any = name == L"*";
    // The cast only allows sharing the non-const walk; this visitor changes nothing. The starting
    // node is skipped here, so XmlDocument adds the root itself.
    const_cast<XmlNode*>(this)->walk([&](XmlNode& node) {
        if (&node != this && node.isElement() && (any || node._name == name))
            out.push_back(&node);
        return true;
    });
    return out;
}

std::wstring XmlNode::textContent() const
{
    std::wstring out;
    // The walk includes the starting node, so a text node returns its own characters. For an
    // element holding "a", a child element with "c", then "d", the result is "acd".
    const_cast<XmlNode*>(this)->walk([&](XmlNode& node) {
        if (!node.isElement())
            out += node._value;
        return true;
    });
    return out;
}

// Builds the tree from expat's events. Nothing thrown leaves a handler: the
// failure is kept and the parser stopped.
class XmlTreeBuilder {
public:
    XmlTreeBuilder(XML_Parser parser, const XmlLimits& limits) : _parser(parser), _limits(limits) {}

    std::unique_ptr<XmlNode> root;
    XmlError failure = XmlError::None;
    std::wstring failureText;

    static void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<XmlTreeBuilder*>(data)->_guard([&](XmlTreeBuilder& b) { b._start(name, attributes); });
    }
    static void XMLCALL EndElement(void* data, const XML_Char*)
    {
        static_cast<XmlTreeBuilder*>(data)->_guard([&](XmlTreeBuilder& b) { b._end(); });
    }
    static void XMLCALL CharacterData(void* data, const XML_Char* text, int length)
    {
        static_cast<XmlTreeBuilder*>(data)->_guard(
            [&](XmlTreeBuilder& b) { b._text(std::string_view(text, static_cast<std::size_t>(length))); });
    }
    static void XMLCALL StartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                     int hasInternalSubset)
    {
        // Only a bracketed subset is refused. A DOCTYPE that merely names an external DTD passes,
        // and that DTD is not read.
        if (hasInternalSubset)
            static_cast<XmlTreeBuilder*>(data)->_refuse(XmlError::Forbidden, L"a DTD internal subset");
    }
    static void XMLCALL EntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*)
    {
        static_cast<XmlTreeBuilder*>(data)->_refuse(XmlError::Forbidden, L"an entity declaration");
    }
    // When a document names an external DTD that is not read, expat reports an unknown entity here
    // instead of failing. Without this handler the reference would vanish from the text unnoticed.
    static void XMLCALL SkippedEntity(void* data, const XML_Char*, int)
    {
        static_cast<XmlTreeBuilder*>(data)->_refuse(XmlError::Malformed, L"undefined entity");
    }
    static int XMLCALL ExternalEntity(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*)
    {
        // This callback receives the parser itself rather than the user data, so the builder has
        // to be fetched from it.
        static_cast<XmlTreeBuilder*>(XML_GetUserData(parser))->_refuse(XmlError::Forbidden, L"an external entity");
        return XML_STATUS_ERROR;
    }

private:
    // Wraps the handlers that build nodes. An exception must not unwind through expat's C frames,
    // so each one becomes a recorded failure.
    template <class Step>
    void _guard(Step&& step) noexcept
    {
        // Expat may still deliver some events after being stopped, such as the end of an empty
        // element; they must not touch a half-updated state.
        if (failure != XmlError::None)
            return;
        try {
            step(*this);
        } catch (const std::bad_alloc&) {
            _refuse(XmlError::OutOfMemory, L"out of memory");
        } catch (const std::length_error&) {
            _refuse(XmlError::OutOfMemory, L"out of memory");
        } catch (...) {
            _refuse(XmlError::OutOfMemory, L"unexpected failure");
        }
    }

    // The first failure wins, so later events cannot replace the real cause. If even copying the
    // text fails, the error code still stands with an empty text.
    void _refuse(XmlError error, const wchar_t* text) noexcept
    {
        if (failure != XmlError::None)
            return;
        failure = error;
        try {
            failureText = text;
        } catch (...) {
        }
        // XML_FALSE makes the stop final: XML_Parse then returns an error, and _setFailure prefers
        // the failure kept here over expat's own code.
        XML_StopParser(_parser, XML_FALSE);
    }

    // The total may reach maxNodes but not pass it. An element with two attributes adds 3.
    bool _count(std::size_t more)
    {
        _nodes += more;
        if (_nodes <= _limits.maxNodes)
            return true;
        _refuse(XmlError::TooManyNodes, L"too many nodes");
        return false;
    }

    void _start(const XML_Char* name, const XML_Char** attributes)
    {
        if (++_depth > _limits.maxDepth) {
            _refuse(XmlError::TooDeep, L"elements nested too deeply");
            return;
        }
        std::size_t attributeCount = 0;
        // Expat passes names and values alternating, ended by a null name, so attribute i sits at
        // 2i and 2i + 1.
        while (attributes[2 * attributeCount] != nullptr)
            ++attributeCount;
        // Counted before anything is allocated for the element, so an oversized one is refused
        // early.
        if (!_count(1 + attributeCount))
            return;
        auto element = XmlNode::MakeElement(WideFromXmlText(name));
        element->_line = XML_GetCurrentLineNumber(_parser);
        element->_attributes.reserve(attributeCount);
        // Added without a duplicate search, because expat already rejects a repeated attribute
        // name as malformed.
        for (std::size_t i = 0; i < attributeCount; ++i)
            element->_attributes.push_back(
                {WideFromXmlText(attributes[2 * i]), WideFromXmlText(attributes[2 * i + 1])});
        // Only the document element arrives with nothing open; well-formed XML has just one, so
        // root is set once.
        if (_current == nullptr) {
            root = std::move(element);
            _current = root.get();
        } else {
            _current = _current->appendChild(std::move(element));
        }
        _lastText = nullptr;
    }

    void _end()
    {
        --_depth;
        // Closing the document element makes this null again, as it has no parent.
        _current = _current != nullptr ? _current->_parent : nullptr;
        _lastText = nullptr;
    }

    // "a&amp;b" can arrive as three pieces and still becomes one node "a&b". Comments do not end a
    // run either, since only element tags reset _lastText.
    void _text(std::string_view text)
    {
        if (_current == nullptr)
            return;
        // Expat splits text at line ends and entity references; one node
        // holds each run between markup.
        if (_lastText == nullptr) {
            if (!_count(1))
                return;
            _lastText = _current->appendChild(XmlNode::MakeText(std::wstring()));
            _lastText->_line = XML_GetCurrentLineNumber(_parser);
        }
        _lastText->_value += WideFromXmlText(text);
    }

    XML_Parser _parser;
    // A reference, so the limits must outlive the builder; the loads pass those of the document
    // itself.
    const XmlLimits& _limits;
    // The innermost open element, borrowed from the tree under root; null before the first start
    // tag.
    XmlNode* _current = nullptr;
    XmlNode* _lastText = nullptr;
    unsigned _depth = 0;
    std::size_t _nodes = 0;
};

namespace {

struct ParserHolder {
    XML_Parser parser;
    ~ParserHolder()
    {
        if (parser != nullptr)
            XML_ParserFree(parser);
    }
};

// One parse, fed block by block by the caller.
class TreeParse {
public:
    explicit TreeParse(const XmlLimits& limits)
        : _holder{XML_ParserCreate(nullptr)}, _builder(_holder.parser, limits)
    {
        XML_Parser p = _holder.parser;
        if (p == nullptr)
            return;
        // Expat keeps this address, so a TreeParse must stay where it was constructed while it is
        // fed.
        XML_SetUserData(p, &_builder);
        XML_SetElementHandler(p, XmlTreeBuilder::StartElement, XmlTreeBuilder::EndElement);
        XML_SetCharacterDataHandler(p, XmlTreeBuilder::CharacterData);
        XML_SetStartDoctypeDeclHandler(p, XmlTreeBuilder::StartDoctype);
        XML_SetEntityDeclHandler(p, XmlTreeBuilder::EntityDeclaration);
        XML_SetSkippedEntityHandler(p, XmlTreeBuilder::SkippedEntity);
        XML_SetExternalEntityRefHandler(p, XmlTreeBuilder::ExternalEntity);
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    bool created() const { return _holder.parser != nullptr; }

    // False once the parse failed; the failure is then in error/message.
    bool feed(const char* bytes, std::size_t count, bool final)
    {
        do {
            // XML_Parse takes an int length, so larger input goes in pieces, and only the last
            // piece of a final call is marked final. The loop body runs once even for a count of
            // 0, which is how the end of a file is announced.
            const std::size_t piece = std::min<std::size_t>(count, INT_MAX / 2);
            const bool last = final && piece == count;
            if (XML_Parse(_holder.parser, bytes, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) ==
                XML_STATUS_ERROR) {
                _setFailure();
                return false;
            }
            bytes += piece;
            count -= piece;
        } while (count > 0);
        return true;
    }

    std::unique_ptr<XmlNode> takeRoot() { return std::move(_builder.root); }
    XmlError error = XmlError::None;
    std::wstring message;

private:
    void _setFailure()
    {
        // After a refusal expat reports only that parsing was aborted, so the builder's reason is
        // used when there is one.
        if (_builder.failure != XmlError::None) {
            error = _builder.failure;
            message = _builder.failureText;
        } else {
            const XML_Error code = XML_GetErrorCode(_holder.parser);
            error = code == XML_ERROR_NO_MEMORY ? XmlError::OutOfMemory : XmlError::Malformed;
            message = WideFromXmlText(XML_ErrorString(code));
        }
        // Gives texts such as "mismatched tag [line: 3]".
        message += L" [line: " + std::to_wstring(XML_GetCurrentLineNumber(_holder.parser)) + L"]";
    }

    // Must be declared before _builder: the builder is constructed from this parser, and the
    // parser is freed after the builder is gone.
    ParserHolder _holder;
    XmlTreeBuilder _builder;
};

constexpr std::size_t FileBlock = 65536;

} // namespace

// Always returns false, so callers can fail in a single return statement.
bool XmlDocument::_fail(XmlError error, std::wstring message)
{
    _root.reset();
    _error = error;
    _message = std::move(message);
    return false;
}

bool XmlDocument::loadBytes(std::string_view bytes)
{
    _root.reset();
    _error = XmlError::None;
    _message.clear();
    if (bytes.size() > _limits.maxBytes)
        return _fail(XmlError::TooLarge, L"document too large");
    try {
        TreeParse parse(_limits);
        if (!parse.created())
            return _fail(XmlError::OutOfMemory, L"out of memory");
        std::size_t at = 0;
        // 70000 bytes go in as 65536 and then 4464, the second marked final. Empty input still
        // makes one final call, which expat rejects for having no element.
        do {
            const std::size_t piece = std::min(FileBlock, bytes.size() - at);
            if (!parse.feed(bytes.data() + at, piece, at + piece == bytes.size()))
                return _fail(parse.error, std::move(parse.message));
            at += piece;
        } while (at < bytes.size());
        _root = parse.takeRoot();
    } catch (const std::bad_alloc&) {
        return _fail(XmlError::OutOfMemory, L"out of memory");
    }
    return _root != nullptr || _fail(XmlError::Malformed, L"no element found");
}

namespace {

std::wstring SystemError(int code) { return KVTPlatform::WidePath(std::strerror(code)); }

std::wstring TooLarge(const XmlLimits& limits)
{
    return L"document too large (the limit is " + std::to_wstring(limits.maxBytes) + L" bytes)";
}

} // namespace

bool XmlDocument::loadFile(std::wstring_view path)
{
    _root.reset();
    _error = XmlError::None;
    _message.clear();
    const std::string native = NativePath(path);
    // Without blocking, so that a named pipe cannot hold the caller.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return _fail(XmlError::CannotRead, L"cannot open the file: " + SystemError(errno));
    // Closes the descriptor on every return below, exceptions included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Checked on the open descriptor, so the answer concerns the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return _fail(XmlError::CannotRead, L"not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > _limits.maxBytes)
        return _fail(XmlError::TooLarge, TooLarge(_limits));
    try {
        TreeParse parse(_limits);
        if (!parse.created())
            return _fail(XmlError::OutOfMemory, L"out of memory");
        std::unique_ptr<char[]> block(new char[FileBlock]);
        std::size_t total = 0;
        for (;;) {
            const ssize_t got = ::read(fd, block.get(), FileBlock);
            if (got < 0)
                return _fail(XmlError::CannotRead, L"cannot read the file: " + SystemError(errno));
            total += static_cast<std::size_t>(got);
            if (total > _limits.maxBytes) // it grew while being read
                return _fail(XmlError::TooLarge, TooLarge(_limits));
            // A short read is not the end; only a read of 0 bytes sends the final, empty piece
            // that lets expat check that the document is complete.
            if (!parse.feed(block.get(), static_cast<std::size_t>(got), got == 0))
                return _fail(parse.error, std::move(parse.message));
            if (got == 0)
                break;
        }
        _root = parse.takeRoot();
    } catch (const std::bad_alloc&) {
        return _fail(XmlError::OutOfMemory, L"out of memory");
    }
    return _root != nullptr || _fail(XmlError::Malformed, L"no element found");
}

std::vector<XmlNode*> XmlDocument::getElementsByTagName(std::wstring_view name) const
{
    std::vector<XmlNode*> out;
    if (_root == nullptr)
        return out;
    // The node's own search leaves out its starting node, so the root is tested here, and first,
    // to keep document order.
    if (_root->isElement() && (name == L"*" || _root->name() == name))
        out.push_back(_root.get());
    std::vector<XmlNode*> below = _root->getElementsByTagName(name);
    out.insert(out.end(), below.begin(), below.end());
    return out;
}

} // namespace KVTPlatform
