/*
 * Exercises the XML document class through its COM interfaces, from class registration and
 * creation to loading, searching by tag name and reading attributes. Each test loads small texts
 * written to a scratch folder and follows the nodes and lists that come back. It also checks that
 * failures are told apart by their result codes, that handed-out objects stay valid without the
 * document, and that the parser limits are respected.
 */
#include "platform/xml/DomDocument.h"

#include "platform/com/ClassRegistry.h"
#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace {

struct DomDocument : ::testing::Test {
    KVTTest::ScratchFolder folder;
    KVTComPtr<IXMLDOMDocument> document;
    DomDocument()
    {
        // The order matters: COM is started, then the class is registered, and then it can be
        // created by its id.
        CoInitialize(nullptr);
        EXPECT_EQ(KVTRegisterDOMDocumentClass(), S_OK);
        EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, document.outVoid()),
                  S_OK);
    }
    ~DomDocument() override
    {
        // Members are destroyed after this body has run, so without this line the document would
        // be released after COM had been shut down.
        document = nullptr;
        CoUninitialize();
    }
    bool load(const std::string& name, const std::string& text)
    {
        KVTVariant source;
        source.vt = VT_BSTR;
        source.bstrVal = SysAllocString(folder.file(name, text).c_str());
        VARIANT_BOOL ok = VARIANT_TRUE;
        const HRESULT hr = document->load(source, &ok);
        // The result code and the flag must tell the same story: S_OK goes with VARIANT_TRUE,
        // anything else with VARIANT_FALSE.
        EXPECT_EQ(hr == S_OK, ok == VARIANT_TRUE);
        return ok == VARIANT_TRUE;
    }
    KVTComPtr<IXMLDOMNodeList> elements(const wchar_t* name)
    {
        KVTComPtr<IXMLDOMNodeList> list;
        KVTBstr tag(name);
        EXPECT_EQ(document->getElementsByTagName(tag, list.out()), S_OK);
        return list;
    }
    static LONG length(IXMLDOMNodeList* list)
    {
        // -1 is no possible length, so a call that wrote nothing is not taken for an empty list.
        LONG n = -1;
        EXPECT_EQ(list->get_length(&n), S_OK);
        return n;
    }
};

// The value of a named attribute, or "(none)".
std::wstring Attribute(IXMLDOMNode* element, const wchar_t* name)
{
    KVTComPtr<IXMLDOMNamedNodeMap> map;
    // A separate answer from "(none)", so that a missing map is not mistaken for a missing
    // attribute.
    if (element->get_attributes(map.out()) != S_OK || !map)
        return L"(no map)";
    KVTComPtr<IXMLDOMNode> item;
    KVTBstr wanted(name);
    if (map->getNamedItem(wanted, item.out()) != S_OK || !item)
        return L"(none)";
    KVTVariant value;
    EXPECT_EQ(item->get_nodeValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    // The length comes from the string's own count, not from a terminator, so a null character
    // inside would be kept.
    return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
}

} // namespace

TEST_F(DomDocument, ItemsAtAnyDepthWithTheirAttributes)
{
    ASSERT_TRUE(load("job.xml", "<Batch><KVT_File FileName=\"/a/one.kvt\" Collate=\"0\"/>"
                                "<Group><KVT_File FileName=\"/b\"/></Group><KVT_File/></Batch>"));
    // The search reaches below the direct children: two matches lie under Batch and one inside
    // Group, and they come in document order.
    auto list = elements(L"KVT_File");
    ASSERT_EQ(length(list.get()), 3);
    KVTComPtr<IXMLDOMNode> first, second, third, beyond;
    ASSERT_EQ(list->get_item(0, first.out()), S_OK);
    ASSERT_EQ(list->get_item(1, second.out()), S_OK);
    ASSERT_EQ(list->get_item(2, third.out()), S_OK);
    // An index outside the list is no error but S_FALSE with an empty pointer, at either end.
    EXPECT_EQ(list->get_item(3, beyond.out()), S_FALSE);
    EXPECT_FALSE(beyond);
    EXPECT_EQ(list->get_item(-1, beyond.out()), S_FALSE);
    EXPECT_EQ(Attribute(first.get(), L"FileName"), L"/a/one.kvt");
    EXPECT_EQ(Attribute(first.get(), L"Collate"), L"0");
    EXPECT_EQ(Attribute(first.get(), L"collate"), L"(none)") << "names are exact";
    EXPECT_EQ(Attribute(second.get(), L"FileName"), L"/b");
    EXPECT_EQ(Attribute(third.get(), L"FileName"), L"(none)");
    KVTVariant value;
    EXPECT_EQ(first->get_nodeValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_NULL) << "an element has no value";
    KVTComPtr<IXMLDOMNamedNodeMap> map;
    ASSERT_EQ(first->get_attributes(map.out()), S_OK);
    LONG count = 0;
    map->get_length(&count);
    EXPECT_EQ(count, 2);
    // The map keeps the attributes in the order written, so index 1 is Collate.
    KVTComPtr<IXMLDOMNode> node;
    ASSERT_EQ(map->get_item(1, node.out()), S_OK);
    KVTBstr name;
    node->get_nodeName(name.out());
    EXPECT_EQ(std::wstring(name.get()), L"Collate");
    // Batch, Group and the three KVT_File elements make five.
    EXPECT_EQ(length(elements(L"*").get()), 5);
    EXPECT_EQ(length(elements(L"Batch").get()), 1) << "the document element too";

    // What was handed out outlives a failed reload and the document.
    EXPECT_FALSE(load("bad.xml", "<Batch>"));
    // The failed load leaves the document empty, but the list fetched before it still has its
    // three items, as the last line shows.
    EXPECT_EQ(length(elements(L"KVT_File").get()), 0);
    KVTBstr reason;
    document->get_parseReason(reason.out());
    EXPECT_NE(reason.length(), 0u);
    // Releasing the document must not invalidate the nodes already held; second still finds its
    // attribute.
    document = nullptr;
    EXPECT_EQ(Attribute(second.get(), L"FileName"), L"/b");
    EXPECT_EQ(length(list.get()), 3);
}

TEST_F(DomDocument, LoadFailsForWhatIsNoReadableDocument)
{
    KVTVariant number;
    number.vt = VT_I4;
    number.lVal = 1;
    // Set to true beforehand, so that VARIANT_FALSE proves the call wrote it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    // A source of the wrong type is an argument error, unlike an unreadable file, which gives
    // S_FALSE further down.
    EXPECT_EQ(document->load(number, &ok), E_INVALIDARG);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_FALSE(load("empty.xml", ""));
    // A reference to an external entity makes the whole load fail; the file it names does not end
    // up as text in the document.
    EXPECT_FALSE(load("entity.xml", "<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/hostname\">]><a>&x;</a>"));
    KVTVariant missing;
    missing.vt = VT_BSTR;
    missing.bstrVal = SysAllocString(L"/nonexistent/job.xml");
    EXPECT_EQ(document->load(missing, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    KVTComPtr<IXMLDOMNode> root;
    EXPECT_EQ(document->get_documentElement(root.out()), S_FALSE);
    // The document can itself be used as a node.
    KVTComPtr<IXMLDOMNode> asNode = KVTQuery<IXMLDOMNode>(document.get());
    EXPECT_TRUE(asNode);

    // A lowered limit holds for the documents made after it.
    KVTPlatform::XmlLimits& limits = KVTPlatform::DOMDocumentLimits();
    // The limits are shared and reached by reference, so a copy is kept and put back; otherwise
    // the lowered depth would also hold for later loads.
    const KVTPlatform::XmlLimits saved = limits;
    // The text nests a, b and c, a depth of 3, so a limit of 2 refuses it and the restored limit
    // accepts it.
    limits.maxDepth = 2;
    EXPECT_FALSE(load("deep.xml", "<a><b><c/></b></a>"));
    limits = saved;
    EXPECT_TRUE(load("deep.xml", "<a><b><c/></b></a>"));
}
