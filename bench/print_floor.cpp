// cairo alone drawing the pages `ensemble print --pdf` draws for a package of
// generated sheets, onto one PDF surface, as the print's page writer does:
//   kvt_print_floor PAGES OUT.pdf [NAME]
// Each page is the job's: the sheet's coloured band, its title in white
// bold, and the frame's four sides with the package's name (NAME, printable
// ASCII, by default "sheets-PAGES.kvt") shown from one recording made once,
// the glyphs found once for each character. The name's stretch is the one
// the job gives "sheets-20000.kvt"; another name costs the same but is not
// the job's form byte for byte. What it takes is cairo's own cost for the
// pages, a part of the print that no change of ours can move: it prints its
// wall and CPU time.

#include "bench/RunTimes.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/WorkFile.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Cairo hands over a few bytes at a time: they go to the file in 64 KB
// blocks, begun to the disk each 4 MB, as the print's own file does.
struct Out {
    KVTCore::KVTWorkFile& file;
    std::vector<unsigned char> block = std::vector<unsigned char>(64 * 1024);
    std::size_t held = 0;
    long long written = 0, synced = 0;

    bool drain()
    {
        const unsigned char* data = block.data();
        std::size_t left = std::exchange(held, 0);
        while (left > 0) {
            const ssize_t n = ::write(file.descriptor(), data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n, left -= static_cast<std::size_t>(n), written += n;
        }
        if (written - synced >= (4 << 20)) {
            file.startSync(synced, written - synced);
            synced = written;
        }
        return true;
    }
    static cairo_status_t write(void* self, const unsigned char* data, unsigned int length)
    {
        auto* out = static_cast<Out*>(self);
        while (length > 0) {
            if (out->held == out->block.size() && !out->drain())
                return CAIRO_STATUS_WRITE_ERROR;
            const std::size_t n = std::min<std::size_t>(length, out->block.size() - out->held);
            std::memcpy(out->block.data() + out->held, data, n);
            out->held += n, data += n, length -= static_cast<unsigned>(n);
        }
        return CAIRO_STATUS_SUCCESS;
    }
};

// A run of text at (x, y) in the face, its glyphs from those found once.
struct Run {
    cairo_scaled_font_t* font = nullptr;
    std::array<cairo_glyph_t, 128> known{}; // by character
    std::array<double, 128> advance{};

    Run(cairo_t* cr, const char* family, cairo_font_weight_t weight, double xx, double yy)
    {
        cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, weight);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, xx, yy);
        cairo_set_font_matrix(cr, &m);
        font = cairo_scaled_font_reference(cairo_get_scaled_font(cr));
        for (int c = 32; c < 127; ++c) {
            const char text[2] = {static_cast<char>(c), 0};
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text, 1, &glyphs, &count, nullptr, nullptr, nullptr) ==
                    CAIRO_STATUS_SUCCESS &&
                count == 1) {
                known[static_cast<unsigned>(c)] = glyphs[0];
                cairo_text_extents_t e;
                cairo_scaled_font_glyph_extents(font, glyphs, 1, &e);
                advance[static_cast<unsigned>(c)] = e.x_advance;
            }
            cairo_glyph_free(glyphs);
        }
    }
    ~Run() { cairo_scaled_font_destroy(font); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void show(cairo_t* cr, const std::string& text, double x, double y) const
    {
        std::vector<cairo_glyph_t> glyphs;
        std::vector<cairo_text_cluster_t> clusters;
        for (const char c : text) {
            cairo_glyph_t g = known[static_cast<unsigned char>(c) & 127];
            g.x = x, g.y = y;
            x += advance[static_cast<unsigned char>(c) & 127];
            glyphs.push_back(g);
            clusters.push_back(cairo_text_cluster_t{1, 1});
        }
        cairo_set_scaled_font(cr, font);
        cairo_show_text_glyphs(cr, text.data(), static_cast<int>(text.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
                               cairo_text_cluster_flags_t{});
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kvt_print_floor PAGES OUT.pdf [NAME]\n");
        return 2;
    }
    const long pages = std::strtol(argv[1], nullptr, 10);
    if (pages <= 0 || pages > 1000000) {
        std::fprintf(stderr, "kvt_print_floor: PAGES from 1 to 1000000\n");
        return 2;
    }
    const std::string name = argc > 3 ? argv[3] : "sheets-" + std::to_string(pages) + ".kvt";
    // One glyph a byte, from the ASCII glyphs found at the start.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
        std::fprintf(stderr, "kvt_print_floor: NAME of printable ASCII\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        const KVTCore::KVTFile target(argv[2]);
        KVTCore::KVTWorkFile file(target);
        Out out{file};
        const double width = 612, height = 792; // Letter, in points
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&Out::write, &out, width, height);
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        const Run title(cr, "DejaVu Sans", CAIRO_FONT_WEIGHT_BOLD, 23.200295, 26.496);
        // The form: the frame's four sides and the package's name.
        const cairo_rectangle_t page = {0, 0, width, height};
        cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page);
        cairo_t* rc = cairo_create(recording);
        cairo_set_antialias(rc, CAIRO_ANTIALIAS_NONE);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_surface_get_font_options(surface, options); // the page's, as glyphs are placed on it
        cairo_set_font_options(rc, options);
        cairo_font_options_destroy(options);
        cairo_set_source_rgb(rc, 0, 0, 0);
        const double sides[4][4] = {{70.559, 62.879, 470.879, 1.441},
                                    {70.559, 727.68, 470.879, 1.441},
                                    {70.559, 62.879, 1.441, 666.238},
                                    {540, 62.879, 1.441, 666.238}};
        for (const auto& s : sides) {
            cairo_rectangle(rc, s[0], s[1], s[2], s[3]);
            cairo_fill(rc);
        }
        {
            const Run label(rc, "DejaVu Sans", CAIRO_FONT_WEIGHT_NORMAL, 10.127057, 9.6);
            label.show(rc, name, 36, 769.44);
        }
        cairo_pattern_t* form = cairo_pattern_create_for_surface(recording);
        const bool recorded = cairo_status(rc) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(rc);
        cairo_surface_destroy(recording);
        for (long i = 0; i < pages; ++i) {
            const unsigned h = static_cast<unsigned>(i) * 2654435761u;
            cairo_set_source_rgb(cr, (h & 255) / 255.0, ((h >> 8) & 255) / 255.0, ((h >> 16) & 255) / 255.0);
            cairo_rectangle(cr, 70.559, 62.879, 470.879, 66.48);
            cairo_fill(cr);
            char text[32];
            std::snprintf(text, sizeof text, "sheet%05ld", i);
            cairo_set_source_rgb(cr, 1, 1, 1);
            title.show(cr, text, 72, 104.88);
            cairo_save(cr);
            cairo_set_source(cr, form);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_show_page(cr);
        }
        cairo_pattern_destroy(form);
        const bool drawn = recorded && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        const bool ok = drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && out.drain();
        cairo_surface_destroy(surface);
        if (!ok) {
            std::fprintf(stderr, "kvt_print_floor: cairo failed\n");
            return 1;
        }
        file.sync();
        file.commit();
    } catch (const KVTCore::KVTException& e) {
        std::fprintf(stderr, "kvt_print_floor: %s\n", KVTCore::KVTStringToUTF8(e.message()).c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld pages: wall %.3f s, user %.3f s, sys %.3f s, peak %.1f MB\n", pages,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                KVTBench::seconds(usage.ru_utime), KVTBench::seconds(usage.ru_stime),
                double(usage.ru_maxrss) / 1024.0);
    return 0;
}
