#pragma once

// Reads back what a test needs of a PDF the drawing stand-in wrote: each
// page's media box and the fill colours of its content, in page order.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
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

inline std::vector<PdfPage> ReadPdfPages(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<PdfPage> pages;
    const std::regex page(R"(/Type /Page\b[^>]*?/MediaBox \[ 0 0 ([0-9.]+) ([0-9.]+) \][^>]*?/Contents (\d+) 0 R)");
    const std::regex fill(R"(([0-9.]+) ([0-9.]+) ([0-9.]+) rg)");
    for (auto at = std::sregex_iterator(pdf.begin(), pdf.end(), page); at != std::sregex_iterator(); ++at) {
        PdfPage p;
        p.width = std::stod((*at)[1]);
        p.height = std::stod((*at)[2]);
        const std::string head = "\n" + (*at)[3].str() + " 0 obj";
        const std::size_t object = pdf.find(head);
        const std::size_t start = object == std::string::npos ? object : pdf.find("stream\n", object);
        const std::size_t end = start == std::string::npos ? start : pdf.find("endstream", start);
        if (end != std::string::npos) {
            const std::string content = Inflate(pdf.substr(start + 7, end - start - 7));
            for (auto f = std::sregex_iterator(content.begin(), content.end(), fill); f != std::sregex_iterator(); ++f) {
                auto channel = [&](int i) { return static_cast<std::uint32_t>(std::stod((*f)[i]) * 255 + 0.5); };
                p.fills.push_back(channel(1) << 16 | channel(2) << 8 | channel(3));
            }
        }
        pages.push_back(std::move(p));
    }
    return pages;
}

} // namespace KVTTest
