#pragma once

// Batch job files for tests: "KVT_File" items with every attribute a plain
// value unless changed or left out, and the UTF-16LE log read back.

#include "kvtcore/String.h"
#include "tests/support/Utf8Text.h"

#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace KVTTest {

inline const char* const BatchAttributeNames[21] = {
    "FileName",         "NoOfSections",      "Print_to_scale",   "User_defined_Zoom_Factor",
    "Print_Style",      "Print_What",        "Fit_To_Paper",     "Paper_Size",
    "Paper_Size_Width", "Paper_Size_Height", "Orientation",      "Number_of_copies",
    "PrinterName",      "Page_Range",        "Print_Range_Str",  "Reverse_Order",
    "Collate",          "printColor",        "printAlignment",   "Use_KVT_Paper_Size",
    "PaperName"};

using BatchAttributes = std::map<std::string, std::string>;

inline std::string BatchItem(const std::string& fileName, const BatchAttributes& changed = {},
                             const std::set<std::string>& omit = {})
{
    BatchAttributes values{{"FileName", fileName},     {"NoOfSections", "1"},  {"Print_to_scale", "100"},
                           {"User_defined_Zoom_Factor", "100"}, {"Print_Style", "0"}, {"Print_What", "0"},
                           {"Fit_To_Paper", "1"},      {"Paper_Size", "1"},    {"Paper_Size_Width", "2159"},
                           {"Paper_Size_Height", "2794"}, {"Orientation", "1"}, {"Number_of_copies", "1"},
                           {"PrinterName", "Ensemble PDF"}, {"Page_Range", "0"}, {"Print_Range_Str", ""},
                           {"Reverse_Order", "0"},     {"Collate", "1"},       {"printColor", "0"},
                           {"printAlignment", "0"},    {"Use_KVT_Paper_Size", "0"}, {"PaperName", "Letter"}};
    for (const auto& [name, value] : changed)
        values[name] = value;
    // A job is UTF-8 text: a name in other bytes would make it no XML, not
    // the job the test means.
    if (!KVTTest::IsUTF8(fileName))
        throw std::invalid_argument("a batch job cannot name " + fileName);
    std::string out = "  <KVT_File";
    for (const char* name : BatchAttributeNames)
        if (omit.count(name) == 0)
            out += std::string(" ") + name + "=\"" + values[name] + "\"";
    return out + "/>\n";
}

inline std::string BatchJob(const std::vector<std::string>& items)
{
    std::string out = "<?xml version=\"1.0\"?>\n<KVT_Batch_Print>\n";
    for (const std::string& item : items)
        out += item;
    return out + "</KVT_Batch_Print>\n";
}

// UTF-16LE bytes as wide text (the tests' texts are in the BMP).
inline std::wstring DecodedUtf16(const std::string& bytes)
{
    std::wstring text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

} // namespace KVTTest
