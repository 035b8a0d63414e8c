#pragma once

// Reads back what a test needs of a PDF the drawing stand-in wrote: each
// page's media box and the fill colours of its content with the forms it
// shows, in page order.

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace KVTTest {

struct PdfPage {
    double width = 0, height = 0;      // points
    std::vector<std::uint32_t> fills; // 0xRRGGBB, in drawing order
};

inline std::string Inflate(const std::string& data)
{
    std::string out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char buffer[16384];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return out;
}

// A plain number as the stand-in writes them (digits and a point).
inline bool PdfNumber(const std::string& word)
{
    return !word.empty() && word.find_first_not_of("0123456789.") == std::string::npos;
}

// The inflated stream of object `object`, empty where there is none.
inline std::string PdfObjectStream(const std::string& pdf, const std::string& object)
{
    const std::string head = "\n" + object + " 0 obj";
    const std::size_t found = pdf.find(head);
    const std::size_t start = found == std::string::npos ? found : pdf.find("stream\n", found);
    const std::size_t end = start == std::string::npos ? start : pdf.find("endstream", start);
    if (end == std::string::npos)
        return std::string();
    return Inflate(pdf.substr(start + 7, end - start - 7));
}

// The "r g b rg" fills of a content stream (object `object`), and of the
// forms it shows ("/xN Do", the writer naming a form by its object), in the
// order drawn.
inline void AddPdfFills(const std::string& pdf, const std::string& object, std::vector<std::uint32_t>& fills, int depth)
{
    if (depth > 4)
        return;
    std::istringstream content(PdfObjectStream(pdf, object));
    std::vector<std::string> last;
    for (std::string word; content >> word;) {
        if (word == "rg" && last.size() >= 3 && PdfNumber(last[last.size() - 3]) && PdfNumber(last[last.size() - 2]) &&
            PdfNumber(last.back())) {
            auto channel = [&](std::size_t back) {
                return static_cast<std::uint32_t>(std::stod(last[last.size() - back]) * 255 + 0.5);
            };
            fills.push_back(channel(3) << 16 | channel(2) << 8 | channel(1));
        }
        if (word == "Do" && !last.empty() && last.back().size() > 2 && last.back().compare(0, 2, "/x") == 0 &&
            last.back().find_first_not_of("0123456789", 2) == std::string::npos)
            AddPdfFills(pdf, last.back().substr(2), fills, depth + 1);
        last.push_back(word);
        if (last.size() > 3)
            last.erase(last.begin());
    }
}

// Each "/Type /Page" dictionary (up to its first '>') with its media box and
// content object, in page order. Parsed by hand: std::regex trips gcc's
// uninitialised-use warning under the sanitizers.
struct PdfPageObject {
    double width = 0, height = 0; // points
    std::string contents;         // the content stream's object number
};

inline std::vector<PdfPageObject> PdfPageObjects(const std::string& pdf)
{
    std::vector<PdfPageObject> pages;
    const std::string type = "/Type /Page";
    for (std::size_t at = pdf.find(type); at != std::string::npos; at = pdf.find(type, at + type.size())) {
        const std::size_t after = at + type.size();
        if (after < pdf.size() && (std::isalnum(static_cast<unsigned char>(pdf[after])) || pdf[after] == '_'))
            continue; // "/Pages"
        const std::string dictionary = pdf.substr(after, pdf.find('>', after) - after);
        const std::size_t box = dictionary.find("/MediaBox [ 0 0 ");
        const std::size_t contents = dictionary.find("/Contents ", box == std::string::npos ? 0 : box);
        if (box == std::string::npos || contents == std::string::npos)
            continue;
        std::istringstream boxWords(dictionary.substr(box + 16));
        std::string width, height, close;
        boxWords >> width >> height >> close;
        std::istringstream contentWords(dictionary.substr(contents + 10));
        std::string object, generation, reference;
        contentWords >> object >> generation >> reference;
        if (!PdfNumber(width) || !PdfNumber(height) || close != "]" || object.empty() ||
            object.find_first_not_of("0123456789") != std::string::npos || generation != "0" || reference != "R")
            continue;
        pages.push_back(PdfPageObject{std::stod(width), std::stod(height), object});
    }
    return pages;
}

inline std::string ReadPdf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each page's media box and the "r g b rg" fills of its content, in page
// order.
inline std::vector<PdfPage> ReadPdfPages(const std::string& path)
{
    const std::string pdf = ReadPdf(path);
    std::vector<PdfPage> pages;
    for (const PdfPageObject& object : PdfPageObjects(pdf)) {
        PdfPage p;
        p.width = object.width;
        p.height = object.height;
        AddPdfFills(pdf, object.contents, p.fills, 0);
        pages.push_back(std::move(p));
    }
    return pages;
}

// Each page's whole content stream, inflated, in page order.
inline std::vector<std::string> ReadPdfPageContents(const std::string& path)
{
    const std::string pdf = ReadPdf(path);
    std::vector<std::string> contents;
    for (const PdfPageObject& object : PdfPageObjects(pdf))
        contents.push_back(PdfObjectStream(pdf, object.contents));
    return contents;
}

} // namespace KVTTest
