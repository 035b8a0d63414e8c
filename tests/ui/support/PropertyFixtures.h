/*
 * Builds the input a property test needs and turns what comes back into plain values to compare.
 * PropertyObject writes its records into a small XML definition, parses it and wraps the resulting
 * instance; Rows walks a COM property list and copies each row into strings through Take, which
 * also frees them. Apartment and Zone set up the surroundings such a test depends on, so they are
 * constructed before the work they affect.
 */
#pragma once

// What the property tests share: the host classes registered in a thread
// apartment, a fixed time zone, a legacy instance carrying given property
// records, and the rows of a list read back.

#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "platform/com/ClassRegistry.h"
#include "platform/locale/Locale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace KVTTest {

using namespace OvUiFramework;

struct Apartment {
    Apartment()
    {
        // CoInitialize runs at the first construction only and its result is kept for later
        // checks; the registration below runs at every construction.
        static const HRESULT once = CoInitialize(nullptr);
        EXPECT_TRUE(SUCCEEDED(once));
        EXPECT_TRUE(SUCCEEDED(OvRegisterPropertyListStandIns()));
    }
};

// A zone of fixed bias (minutes east of UTC), no daylight rule.
struct Zone {
    explicit Zone(LONG east)
    {
        TIME_ZONE_INFORMATION zone{};
        // Windows defines UTC as local time plus Bias, so the sign flips: 60 minutes east gives a
        // Bias of -60.
        zone.Bias = -east;
        KVTPlatform::SetTimeZone(&zone);
    }
    ~Zone() { KVTPlatform::SetTimeZone(nullptr); }
};

// Takes ownership of text and frees it, so the caller must not use the pointer afterwards. Null
// comes back as "(null)", distinct from an empty string, and SysStringLen keeps embedded null
// characters.
inline std::wstring Take(BSTR text)
{
    std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"(null)";
    SysFreeString(text);
    return out;
}

using PropertyRecord = std::tuple<std::string, std::string, std::string>; // name, value, category

// XML normalises a raw line break inside an attribute to a space, while a character reference
// survives: "a\r\nb" goes in as "a&#13;&#10;b".
inline std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "&#13;";
        else if (c == '\n')
            out += "&#10;";
        else
            out += c;
    }
    return out;
}

// One legacy instance carrying the records.
struct PropertyObject {
    // Drawn as the nodes given by the resource given.
    explicit PropertyObject(const std::vector<PropertyRecord>& records, const std::string& nodes = "1",
                            const wchar_t* resource = L"g")
    {
        std::string document = "<ObjectDefinition><Instances><Instance id=\"i\" nodes=\"" + nodes + "\"><Properties>";
        for (const auto& [name, value, category] : records)
            document += "<Property name=\"" + name + "\" value=\"" + Escape(value) + "\" category=\"" + category +
                        "\"/>";
        document += "</Properties></Instance></Instances></ObjectDefinition>";
        KVTCore::KVTBufferInputStream stream(document.data(), document.size());
        KVTToolkit::KVTXMLParseLoop::parse(definition, stream);
        observable = std::make_unique<ObjectFramework::ObservableLegacyInstance>(definition.findInstance(L"i"),
                                                                                 KVTCore::KVTString(resource));
    }
    ObjectFramework::ObjectHandle handle() const { return ObjectFramework::OvObjectHandle(observable.get()); }
    // Declared before observable, so it is destroyed after it: the observable is built on an
    // instance found in this definition.
    KVTToolkit::KVTObjectDefinition definition{nullptr};
    std::unique_ptr<ObjectFramework::ObservableLegacyInstance> observable;
};

struct Row {
    std::wstring key, name, value, category;
    bool nullValue = false;
};

// A null list, or an object without the collection interface, gives no rows, just as an empty list
// does.
inline std::vector<Row> Rows(IUnknown* list)
{
    std::vector<Row> out;
    KVTComPtr<IOvPropertyCollection> rows;
    if (list == nullptr || FAILED(list->QueryInterface(IID_IOvPropertyCollection, rows.outVoid())))
        return out;
    LONG count = 0;
    rows->get_Count(&count);
    // Positions in the collection count from 1, so the last one is count itself.
    for (LONG at = 1; at <= count; ++at) {
        KVTVariant item;
        OvItemAt(rows.get(), at, &item);
        KVTComPtr<IOvPropertyRow> row = OvRowOf(item);
        Row read;
        BSTR text = nullptr;
        rows->Key(at, &text);
        read.key = Take(text);
        row->get_Name(&text);
        read.name = Take(text);
        row->get_Value(&text);
        // Noted before Take frees the string; it tells a null value from one whose text really is
        // "(null)".
        read.nullValue = text == nullptr;
        read.value = Take(text);
        row->get_Category(&text);
        read.category = Take(text);
        out.push_back(read);
    }
    return out;
}

} // namespace KVTTest
