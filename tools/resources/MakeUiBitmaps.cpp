// Draws the module's small images at build time: the row icons of the
// locale resource modules (markup status, section, section kinds) into a
// code folder, or the four thumbnail placeholders into the module folder.
//   ensemble_make_ui_bitmaps icons <folder>
//   ensemble_make_ui_bitmaps placeholders <folder>

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An image of opaque pixels, four bytes each in the order red, green, blue, alpha, with the top
// row first. Colours are given as 0xRRGGBB. The shapes all end in dot(), which drops points
// outside the image, so they may run over the edge.
struct Canvas {
    int width, height;
    std::vector<std::uint8_t> rgba;
    Canvas(int w, int h, std::uint32_t fill) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4)
    {
        box(0, 0, w, h, fill);
    }
    void dot(int x, int y, std::uint32_t c)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        // In an image 16 wide, the point (2, 1) starts at byte (1 * 16 + 2) * 4 = 72.
        std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        p[0] = (c >> 16) & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = c & 0xFF, p[3] = 0xFF;
    }
    // The right and bottom bounds are not drawn, so a box from 0 to width fills the row exactly.
    void box(int x0, int y0, int x1, int y1, std::uint32_t c)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                dot(x, y, c);
    }
    void frame(int x0, int y0, int x1, int y1, std::uint32_t c)
    {
        box(x0, y0, x1, y0 + 1, c), box(x0, y1 - 1, x1, y1, c);
        box(x0, y0, x0 + 1, y1, c), box(x1 - 1, y0, x1, y1, c);
    }
    // Unlike box(), both end points are drawn. The longer of the two distances sets the number of
    // steps, which leaves no gaps: (4, 8) to (7, 11) takes 3 steps and draws 4 dots. A line of no
    // length divides by 1 and draws one dot.
    void line(int x0, int y0, int x1, int y1, std::uint32_t c)
    {
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i)
            dot(x0 + (x1 - x0) * i / (steps == 0 ? 1 : steps), y0 + (y1 - y0) * i / (steps == 0 ? 1 : steps), c);
    }
    bool write(const std::string& path) const
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGBA;
        // A row stride of 0 tells libpng that the rows are packed without padding, as they are in
        // rgba.
        return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    }
};

constexpr std::uint32_t White = 0xFFFFFF, Black = 0x000000, Grey = 0x808080, Light = 0xE8E8E8;

// A page with its corner folded.
void page(Canvas& c, int x0, int y0, int x1, int y1)
{
    c.box(x0, y0, x1, y1, White);
    c.frame(x0, y0, x1, y1, Black);
    const int fold = (x1 - x0) / 4;
    c.line(x1 - fold, y0, x1 - 1, y0 + fold, Black);
    // Small pages get no text lines. The test also keeps the loop's step above zero, without which
    // it would not end. A page 72 high from y = 12 gets lines from 30 to 75, 9 apart.
    if (y1 - y0 > 20)
        for (int y = y0 + (y1 - y0) / 4; y < y1 - 4; y += (y1 - y0) / 8)
            c.line(x0 + 4, y, x1 - 5, y, Grey);
}

// A cube drawn as two squares and their joins.
void cube(Canvas& c, int x, int y, int side, std::uint32_t colour)
{
    // The back square is shifted right and up by a third of the side. For a side of 13 the shift
    // is 4 and both squares are 9 wide. Only the front is filled, and the join at the bottom left
    // is left out.
    const int d = side / 3;
    c.box(x, y + d, x + side - d, y + side, colour);
    c.frame(x, y + d, x + side - d, y + side, Black);
    c.frame(x + d, y, x + side, y + side - d, Black);
    c.line(x, y + d, x + d, y, Black), c.line(x + side - d - 1, y + d, x + side - 1, y, Black);
    c.line(x + side - d - 1, y + side - 1, x + side - 1, y + side - d - 1, Black);
}

// A table of cells.
void grid(Canvas& c, int x0, int y0, int x1, int y1)
{
    c.box(x0, y0, x1, y1, White);
    c.box(x0, y0, x1, y0 + (y1 - y0) / 4, 0xC8DCF0);
    // Four upright and five level lines make three columns and four rows. The - 1 keeps the last
    // line inside the bounds, which exclude x1 and y1.
    for (int i = 0; i <= 3; ++i)
        c.line(x0 + (x1 - x0 - 1) * i / 3, y0, x0 + (x1 - x0 - 1) * i / 3, y1 - 1, Black);
    for (int i = 0; i <= 4; ++i)
        c.line(x0, y0 + (y1 - y0 - 1) * i / 4, x1 - 1, y0 + (y1 - y0 - 1) * i / 4, Black);
}

// A play mark beside a model.
void play(Canvas& c, int x, int y, int size, std::uint32_t colour)
{
    // Halving i draws each column twice, so the triangle is half as wide as it is high: size 6
    // gives columns 6, 4 and 2 pixels high.
    for (int i = 0; i < size; ++i)
        c.line(x + i / 2, y + i / 2, x + i / 2, y + size - 1 - i / 2, colour);
}

// A round mark of a markup status.
void status(Canvas& c, std::uint32_t colour)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Coordinates are doubled because the centre of 16 pixels lies between pixels 7 and 8,
            // which become -1 and 1. In row 7, pixel 2 gives 121 + 1 and is coloured, while pixel
            // 1 gives 169 + 1 and falls in the black rim.
            const int dx = 2 * x - 15, dy = 2 * y - 15;
            if (dx * dx + dy * dy <= 13 * 13)
                c.dot(x, y, colour);
            else if (dx * dx + dy * dy <= 15 * 15)
                c.dot(x, y, Black);
        }
}

bool icons(const std::string& folder)
{
    bool ok = true;
    const auto put = [&](int number, const Canvas& c) {
        // The write stands before ok, so one failure does not keep the later images from being
        // written.
        ok = c.write(folder + "/bitmap-" + std::to_string(number) + ".png") && ok;
    };
    Canvas done(16, 16, White), review(16, 16, White), none(16, 16, White), question(16, 16, White);
    // The disc goes first, as it would cover the mark drawn on it.
    status(done, 0x2EA043), done.line(4, 8, 7, 11, White), done.line(7, 11, 12, 5, White);
    status(review, 0x2F6FDB), review.box(7, 4, 9, 12, White);
    status(none, Light);
    status(question, 0xF0A020), question.box(7, 11, 9, 13, Black), question.line(6, 5, 9, 4, Black),
        question.line(9, 4, 10, 7, Black), question.line(10, 7, 8, 9, Black);
    put(185, done), put(186, review), put(187, none), put(188, question);
    Canvas section(16, 16, White), sheet(16, 16, White), model(16, 16, White), data(16, 16, White),
        animated(16, 16, White);
    page(section, 2, 1, 14, 15), section.box(5, 6, 11, 8, 0xF0A020);
    page(sheet, 2, 1, 14, 15);
    cube(model, 1, 2, 13, 0xB4C8E6);
    grid(data, 1, 2, 15, 14);
    cube(animated, 0, 3, 11, 0xB4C8E6), play(animated, 10, 2, 6, 0x2EA043);
    put(189, section), put(2038, sheet), put(2040, model), put(2042, data), put(2063, animated);
    return ok;
}

bool placeholders(const std::string& folder)
{
    Canvas sheet(128, 96, Light), model(128, 96, Light), data(128, 96, Light), animated(128, 96, Light);
    // The loop takes pointers so that it draws on the images themselves and not on copies.
    for (Canvas* c : {&sheet, &model, &data, &animated})
        c->frame(0, 0, 128, 96, Grey);
    page(sheet, 40, 12, 88, 84);
    cube(model, 34, 18, 60, 0xB4C8E6);
    grid(data, 24, 20, 104, 76);
    cube(animated, 22, 22, 54, 0xB4C8E6), play(animated, 84, 30, 30, 0x2EA043);
    // Here the first failure stops the rest, unlike in icons().
    return sheet.write(folder + "/noThumb.png") && model.write(folder + "/noCorpusThumb.png") &&
           data.write(folder + "/noDataThumb.png") && animated.write(folder + "/noCorpusAnimationThumb.png");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s icons|placeholders <folder>\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    // An unknown kind draws nothing and ends like a failed write, with exit code 1; a wrong number
    // of arguments gives 2. The folder must already exist.
    const bool ok = kind == "icons" ? icons(argv[2]) : kind == "placeholders" && placeholders(argv[2]);
    if (!ok)
        std::fprintf(stderr, "%s: cannot write the images into %s\n", argv[0], argv[2]);
    return ok ? 0 : 1;
}
