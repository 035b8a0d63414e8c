#pragma once

// The system's XML document class as the viewer uses it: DOMDocument,
// made through the class registry, loading a file into the element tree
// (XmlTree.h) and answering element lists, attribute maps and node values.
// Node objects keep the tree they came from, so they outlive a reload.

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/xml/XmlTree.h"

inline constexpr CLSID CLSID_DOMDocument{0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMNode{0x7A3E4401, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x44, 0x01}};
inline constexpr IID IID_IXMLDOMNodeList{0x7A3E4402, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x44, 0x02}};
inline constexpr IID IID_IXMLDOMNamedNodeMap{0x7A3E4403, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x44, 0x03}};
inline constexpr IID IID_IXMLDOMDocument{0x7A3E4404, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x44, 0x04}};

enum DOMNodeType { NODE_ELEMENT = 1, NODE_ATTRIBUTE = 2, NODE_TEXT = 3, NODE_DOCUMENT = 9 };

struct IXMLDOMNamedNodeMap;
struct IXMLDOMNodeList;

struct IXMLDOMNode : IUnknown {
    static constexpr const IID& InterfaceId = IID_IXMLDOMNode;
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    // An attribute's or text's characters (VT_BSTR); VT_NULL for an element.
    virtual HRESULT get_nodeValue(VARIANT* value) = 0;
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
    // An element's attributes; S_FALSE and null for other nodes.
    virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** map) = 0;
    virtual HRESULT get_childNodes(IXMLDOMNodeList** list) = 0;
    virtual HRESULT get_text(BSTR* text) = 0;

protected:
    ~IXMLDOMNode() = default;
};

struct IXMLDOMNodeList : IUnknown {
    static constexpr const IID& InterfaceId = IID_IXMLDOMNodeList;
    virtual HRESULT get_length(LONG* length) = 0;
    // S_FALSE and null outside 0 .. length - 1.
    virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;

protected:
    ~IXMLDOMNodeList() = default;
};

struct IXMLDOMNamedNodeMap : IUnknown {
    static constexpr const IID& InterfaceId = IID_IXMLDOMNamedNodeMap;
    // The attribute of that exact name; S_FALSE and null when there is none.
    virtual HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) = 0;
    virtual HRESULT get_length(LONG* length) = 0;
    virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;

protected:
    ~IXMLDOMNamedNodeMap() = default;
};

struct IXMLDOMDocument : IXMLDOMNode {
    static constexpr const IID& InterfaceId = IID_IXMLDOMDocument;
    // A path (VT_BSTR, the core's file-name rule). S_OK with true once
    // read; S_FALSE with false for a file that is missing, no regular file,
    // not well formed, or past a limit; E_INVALIDARG for another source.
    virtual HRESULT load(VARIANT source, VARIANT_BOOL* success) = 0;
    // Every element of that name ("*": all) in document order; an empty
    // list before a load succeeded.
    virtual HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** list) = 0;
    virtual HRESULT get_documentElement(IXMLDOMNode** root) = 0;
    // Why the last load failed ("" after a success).
    virtual HRESULT get_parseReason(BSTR* reason) = 0;

protected:
    ~IXMLDOMDocument() = default;
};

// Registers DOMDocument ("Msxml2.DOMDocument"); again replaces it.
HRESULT KVTRegisterDOMDocumentClass() noexcept;

namespace KVTPlatform {
// The limits a new document reads with (tests and fuzzers lower them).
XmlLimits& DOMDocumentLimits() noexcept;
} // namespace KVTPlatform
