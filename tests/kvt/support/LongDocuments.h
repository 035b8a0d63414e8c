#pragma once

#include <string>

namespace KVTTest {

// An object-definition document: property sets s0 .. s<levels>, each naming
// the next one in its refs (once, or the same set twice), each with a
// property of its own ("own<level>") and one they all hold ("shared", the
// level as its value); instance "i" names s0.
inline std::string PropertySetChain(int levels, bool doubled)
{
    std::string document = "<ObjectDefinition>";
    auto property = [&](const std::string& name, const std::string& value) {
        document.append("<Property name=\"").append(name).append("\" value=\"");
        document.append(value).append("\"/>");
    };
    for (int level = 0; level <= levels; ++level) {
        const std::string own = std::to_string(level), next = std::to_string(level + 1);
        document.append("<Properties id=\"s").append(own).append("\"");
        if (level < levels) {
            document.append(" refs=\"s").append(next);
            if (doubled)
                document.append(" s").append(next);
            document.append("\"");
        }
        document.append(">");
        property("own" + own, "v");
        property("shared", own);
        document.append("</Properties>");
    }
    document.append("<Instances><Instance id=\"i\"><Properties refs=\"s0\"/></Instance>");
    document.append("</Instances></ObjectDefinition>");
    return document;
}

} // namespace KVTTest
