#pragma once

// Internal state of the drawing stand-in: the object table, the DCs, the
// recorded calls and the raster stage shared by every target.

#include "platform/gdi/GdiRecord.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace KVTPlatform::Gdi {

struct Pen {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};
struct Brush {
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int sysColor = -1; // a system colour brush
};
struct Font {
    LOGFONTW log{};
};

// Fixed text metric, scaled by the font height.
struct Metric {
    int advance, line, ascent;
};
Metric MetricOf(const LOGFONTW& font);

// The units of the character at `i` (a whole surrogate pair is one
// character) and its code point (else the unit itself).
std::size_t UnitsAt(std::wstring_view text, std::size_t i) noexcept;
std::uint32_t CodePointAt(std::wstring_view text, std::size_t i) noexcept;
// A line as its cells show it, from the left: right-to-left runs in
// reading order (the direction from the first strong character, else left
// to right) and Arabic letters in their joined forms, a ligature in one
// cell. False, `shown` untouched, for a line without a right-to-left
// character, which shows itself. `cellOf` (when given) gets each unit's
// cell, -1 for none (a ligature's first letter, shown in the next unit's
// cell).
// A paragraph's direction, from its first strong character; each line
// wrapped from it keeps it (Own: the line's own, as one paragraph).
enum class TextDirection : std::uint8_t { Own, LeftToRight, RightToLeft };
TextDirection DirectionOf(std::wstring_view paragraph);
// A wrapped line is ordered by its paragraph's resolved `levels` (one a
// unit, as DrawnCellsBefore gives them), not by its own: levels depend on
// the text before and after the line. Its cells are its own shaping's.
bool InReadingOrder(std::wstring_view line, std::wstring& shown, std::vector<int>* cellOf = nullptr,
                    TextDirection direction = TextDirection::Own, const std::vector<std::int8_t>* levels = nullptr);
// The cells a line takes as shown.
std::size_t CellsOf(std::wstring_view line, TextDirection direction = TextDirection::Own);
// What the cells of a reordered line read as, the letters unjoined: cell
// i's characters are text[at[i], at[i + 1]) (a ligature's cell holds both
// letters, in the order shown).
struct CellReading {
    std::wstring text;
    std::vector<std::size_t> at;
    bool operator==(const CellReading&) const = default;
};
void ReadingOf(std::wstring_view line, const std::vector<int>& cellOf, std::size_t cells, CellReading& out);

// Pixels 0x00RRGGBB, rows top-down.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> data;
};

// A surface to draw on: a cairo image over 32-bit rows (a window's client
// area, a bitmap, a scratch image). Rows may be stored bottom-up.
struct Surface {
    Surface(int width, int height);                         // owned, white
    Surface(std::uint8_t* rows, int width, int height, bool bottomUp); // borrowed
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    std::uint32_t* row(int y) const;
    int width, height;
    bool bottomUp = false;
    std::vector<std::uint32_t> owned;
    std::uint8_t* bits;
    cairo_surface_t* cairo = nullptr; // for glyphs
};

struct Bitmap {
    BITMAP header{};
    std::vector<BYTE> rows;
    bool dib = false, bottomUp = false;
    std::shared_ptr<Surface> surface; // 32-bit bitmaps
};

enum class Kind { Pen, Brush, Font, Bitmap, Dc };

struct Dc;

struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    bool stock = false;
    int selections = 0; // in DCs and their saved states
    Pen pen;
    Brush brush;
    Font font;
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<Dc> dc;
    std::uintptr_t handle = 0;
};

struct Table {
    std::recursive_mutex mutex;
    // By handle; a drawing call looks up its DC and the objects selected.
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
    // The DCs that record, in handle order: a deleted object's end is
    // recorded in those that used it without a walk over every object.
    std::set<std::uintptr_t> recordingDcs;
    std::uintptr_t next = 0x10000;
    // DCs ended so far: a thread's last DC found stays valid while this
    // stays the same.
    std::atomic<std::uint64_t> dcsEnded{0};
    std::size_t stockCount = 0;
    // The stock objects GetStockObject answers, by bit: made with the table
    // and never gone, so read without the lock.
    std::uint32_t stockIndices = 0;
    int screenDpi = 96;
};
Table& table();
// Null for none; valid only while the table lock is held.
Object* objectOf(HGDIOBJ handle);
// The 1 x 1 bitmap of a new memory DC.
HGDIOBJ OneBitmap();
// Number of system colours (brushes given as index + 1 stand for them).
int SysColorCount();
std::string Describe(const Object& object);
std::string PenText(const Pen& pen);
std::string BrushText(const Brush& brush);
std::string FontText(const LOGFONTW& font);
std::string ColorText(COLORREF color);

// One text run laid out: cells from (x, y), one a UTF-16 unit.
struct Run {
    Run(LONG atX, LONG atY, std::wstring units) : x(atX), y(atY), text(std::move(units)) {}
    LONG x, y;
    std::wstring text;
    int underline = -1; // cell of a prefix character
    bool stored = false; // drawn as stored, a cell a unit, never reordered
    TextDirection direction = TextDirection::Own;
    std::vector<std::int8_t> levels; // a wrapped line's, from its paragraph (InReadingOrder)
};

enum class OpKind {
    Select, Delete, Save, Restore, MoveTo, LineTo, Polyline, Rectangle, FillRect, FrameRect, FocusRect, TextOut,
    DrawText, Blit, StartPage, EndPage, AngleArc
};

struct Op {
    explicit Op(OpKind k) : kind(k) {}
    OpKind kind;
    RECT rect{};               // shapes, text box, blit destination
    RECT clip{};               // device clip at the call
    std::vector<POINT> points; // lines
    Pen pen;
    Brush brush;
    LOGFONTW font{};
    COLORREF textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    std::vector<Run> runs;
    std::wstring text;
    UINT flags = 0;
    int value = 0;
    std::string object;                   // Select, Delete
    std::shared_ptr<const Pixels> source; // Blit: the source rectangle at the call
    bool hasPen = false, hasBrush = false;
    int rop = 13; // R2_COPYPEN
    DWORD raster = SRCCOPY; // Blit
    int stretchMode = BLACKONWHITE;
};

std::string LineOf(const Op& op);
// Text as cairo takes it: UTF-8 where each surrogate without its partner
// and each noncharacter is the replacement character, since cairo refuses
// a whole text holding one.
std::string CairoUtf8(std::wstring_view text);

// Where ops are drawn: pixel arithmetic on image surfaces, cairo paths on
// a vector (PDF) page. Both are given the same boxes and cells.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void box(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, COLORREF color) = 0;
    virtual void invert(std::int64_t x, std::int64_t y) = 0;
    virtual void glyph(const RECT& cell, const std::wstring& text, const LOGFONTW& font, COLORREF color) = 0;
    // Source pixels of `from` into the destination box (nearest pixel, or
    // with `halftone` the integer average of the source box each
    // destination pixel covers), combined by the raster operation
    // (SRCCOPY, SRCAND, SRCINVERT).
    virtual void image(const RECT& dest, const Pixels& source, const RECT& from, DWORD raster, bool halftone) = 0;
    // A whole run of text in its cells from (x, y), `cells` of `advance`
    // each; false when the sink draws text cell by cell (glyph above).
    // `reading` (when given) is what the cells read as, for a page's text.
    virtual bool run(std::int64_t x, std::int64_t y, std::int64_t cells, const std::wstring& text,
                     const LOGFONTW& font, COLORREF color, const CellReading* reading)
    {
        (void)x, (void)y, (void)cells, (void)text, (void)font, (void)color, (void)reading;
        return false;
    }
    // Narrows by the op's clip.
    void clipTo(const RECT& clip);
    RECT bounds{};    // the target
    RECT clip{};      // bounds narrowed by the op
    int rop = 13;     // the op's pen mix (R2_MASKPEN: AND on images)
};

// Draws one op (the drawing kinds; others do nothing).
void Render(const Op& op, Sink& sink);

class ImageSink final : public Sink {
public:
    explicit ImageSink(Surface& surface);
    ~ImageSink() override;
    void box(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, COLORREF color) override;
    void invert(std::int64_t x, std::int64_t y) override;
    void glyph(const RECT& cell, const std::wstring& text, const LOGFONTW& font, COLORREF color) override;
    void image(const RECT& dest, const Pixels& source, const RECT& from, DWORD raster, bool halftone) override;

    // The face selected on `_cr` (set outside the glyphs' saved states).
    struct Face {
        bool set = false;
        int line = 0;
        bool italic = false, bold = false;
        const char* family = nullptr; // the process's one copy of its name
    };

private:
    Surface& _surface;
    cairo_t* _cr = nullptr;
    Face _face;
};

class VectorSink final : public Sink {
public:
    // `cr` draws on a page of width x height pixels at `dpi`.
    VectorSink(cairo_t* cr, LONG width, LONG height, int dpi);
    // The next page of width x height pixels on the same `cr`, whose face
    // stays selected from the page before.
    void page(LONG width, LONG height);
    void box(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, COLORREF color) override;
    void invert(std::int64_t x, std::int64_t y) override;
    void glyph(const RECT& cell, const std::wstring& text, const LOGFONTW& font, COLORREF color) override;
    void image(const RECT& dest, const Pixels& source, const RECT& from, DWORD raster, bool halftone) override;
    // The run's glyphs at their own advances, stretched to its cells, with
    // its text: a reader of the page finds the words.
    bool run(std::int64_t x, std::int64_t y, std::int64_t cells, const std::wstring& text, const LOGFONTW& font,
             COLORREF color, const CellReading* reading) override;
    // Draws the glyphs gathered so far; before the page is shown.
    void flush();

    // A character's glyph in a face and its metrics as cairo keeps them,
    // found once for the sink rather than for every piece of every page.
    struct CharGlyph {
        unsigned long index;
        double xAdvance, yAdvance, xBearing, yBearing, width, height;
    };
    struct FaceGlyphs {
        ImageSink::Face face;
        std::unordered_map<std::uint32_t, CharGlyph> glyphs; // by the character's UTF-8 bytes
        unsigned pieces = 0;                                  // laid out in the face so far
    };

private:
    // Characters of one family in their cells.
    void _piece(std::int64_t x, std::int64_t y, std::int64_t cells, const std::wstring& text, const LOGFONTW& font,
                const Metric& m, const char* family, COLORREF color, const CellReading* reading, std::size_t from);
    // The selected face's glyphs.
    FaceGlyphs& _glyphsOfFace();
    cairo_t* _cr;
    int _dpi;
    ImageSink::Face _face;
    COLORREF _color = 0;
    struct Placed {
        unsigned long index;
        double x, y;
    };
    std::vector<Placed> _glyphs; // one colour and face, shown together
    std::vector<FaceGlyphs> _faceGlyphs;
};

class PageWriter;
class PageParts;

// A PDF being written to a temporary file beside its final name.
struct Document {
    ~Document();
    // A `stem` given (a folder output's numbered names) puts the file at
    // the stem's next free name when its own is taken by the time it ends.
    bool open(const std::string& path, LONG width, LONG height, int dpi, KVTCore::KVTWorkFile::Existing existing,
              const std::wstring& stem = {});
    bool finish(); // writes and puts the file in place; false leaves nothing
    void abort();
    // What open() or finish() came to, for the DC's own record.
    KVTPlatform::DocumentOutput output;
    std::string finalPath;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::unique_ptr<VectorSink> sink;
    bool inPage = false;
    LONG width = 0, height = 0;
    int dpi = 96;
    struct Page {
        LONG width, height;
        POINT origin;
        std::vector<Op> ops;
    };
    // The pages drawn so far, kept for copies.
    std::vector<Page> pages;
    // The open page of a printer's document: its ops are gathered while it
    // is drawn and handed whole to the writer when it ends.
    Page drawing{};
    // Draws and shows pages in order on a thread of its own (a kept one),
    // so that the caller goes on with the next page meanwhile; from the
    // first page on, only the writer touches the surface until finish() or
    // abort().
    std::unique_ptr<PageWriter> writer;
    void queue(Page page);
    // The parts the last pages shared, each drawn once and shown again on
    // every page that repeats it (the writer's own).
    std::unique_ptr<PageParts> parts;
};

// Draws a whole page on the document's surface and shows it.
void DrawPage(Document& document, const Document::Page& page);

// Pages drawn ahead of the PDF writer wait for it holding their ops and
// pictures: whether one more may join `waiting` pages that hold `heldBytes`.
bool PageQueueAdmits(std::size_t waiting, std::size_t heldBytes) noexcept;
// What a waiting page holds, near enough: its ops and what they own.
std::size_t PageHeldBytes(const Document::Page& page) noexcept;

// Starts a page of width x height pixels whose device origin lies at
// `origin` (a printer's printable corner).
void PreparePage(Document& document, LONG width, LONG height, POINT origin);
// Ends the page: what its sink gathered is drawn, then the page is shown.
void ShowPage(Document& document);

struct DcState {
    HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, bitmap = nullptr;
    // What the selected pen, brush and font hold: an object never changes,
    // and a selected one cannot be deleted, so drawing reads these copies
    // without the table.
    Pen penValue;
    Brush brushValue;
    LOGFONTW fontValue{};
    COLORREF text = 0, bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    int rop = 13; // R2_COPYPEN
    int stretchMode = BLACKONWHITE;
    POINT brushOrigin{0, 0};
    POINT position{0, 0};
    RECT clip{};
};

struct Dc {
    enum class Type { Screen, Window, Memory, Document };
    Type type = Type::Screen;
    HWND window = nullptr;
    bool painting = false;
    DcState state;
    std::vector<DcState> saved;
    std::shared_ptr<GdiRecord> record = std::make_shared<GdiRecord>();
    bool recording = true; // calls go to `record` (set when made)
    std::shared_ptr<Surface> surface; // window or memory target
    std::unique_ptr<ImageSink> sink;
    std::unique_ptr<Document> document;
    // What its last document came to (guarded by the output lock).
    KVTPlatform::DocumentOutput output;
    LONG docWidth = 0, docHeight = 0;
    int dpi = 96;
    std::vector<std::uintptr_t> used; // live objects selected here while recording, whose deletion it records
    // A printer's DC (the spooler's): the printable corner and size in
    // pixels (0: the whole page), copies, where a document without an
    // output file goes, and an information context's refusal of documents.
    std::wstring printer;
    POINT origin{0, 0};
    LONG printableWidth = 0, printableHeight = 0;
    int copies = 1;
    bool collate = false;
    bool information = false;
    bool failStartDoc = false;
};

// The spooler's side of a printer DC: its job log, and the file a document
// goes to when StartDocW names none (empty: nowhere) with what becomes of a
// file there.
// A folder output's file is the first of the stem's names (".pdf", then
// " (2).pdf" up to " (9999).pdf") that nothing takes, `stem` given it.
void LogJob(const Dc& dc, std::string line);
std::wstring PrinterOutput(const Dc& dc, const wchar_t* documentName, OutputExisting& existing,
                           std::wstring* stem = nullptr);
// The first of the stem's names that nothing takes; empty when none is.
std::wstring FreeOutputName(const std::wstring& stem);

// A new DC in the table with the default objects selected.
HDC MakeDc(std::shared_ptr<Dc> dc, RECT clip);
// Keeps the op in the DC's record when it records.
void Keep(Dc& dc, Op&& op);
// The DC and its target's sink (null when it draws nowhere).
std::shared_ptr<Dc> DcOf(HDC dc);
Sink* SinkOf(Dc& dc);
// Drops the DC from the table, deselecting its objects; answers its record.
std::shared_ptr<GdiRecord> EndDc(HDC dc);

// Text layout of DrawTextW: the runs and the rectangle they take.
struct Layout {
    std::vector<Run> runs;
    RECT bounds{};
    int height = 0;
};
// A long paragraph is shaped a piece of at least this many code points at
// a time where it can be (ShapingPieces).
constexpr std::size_t ShapingPiece = 4096;
// The ends (in units) of the pieces, each of at least `piece` code points
// but the last, of a paragraph read in `direction` that shape, and resolve
// their levels, as it does whole. `pairingEnd` (when given) gets the unit
// from which the pieces must pair no brackets, as the whole pairs none
// from there (else the text's size).
std::vector<std::size_t> ShapingPieces(std::wstring_view text, TextDirection direction,
                                       std::size_t piece = ShapingPiece, std::size_t* pairingEnd = nullptr);
// The cells the units before each take, the text drawn as one line, shaped
// in such pieces (a text shaped is under INT_MAX / 2 units, so its counts
// take half the room of 64-bit ones); left empty where each unit takes a
// cell. `levels` (when
// given) gets each unit's resolved level in the paragraph, or is left
// empty with `before`.
void DrawnCellsBefore(std::wstring_view text, TextDirection direction, std::vector<std::int32_t>& before,
                      std::size_t piece = ShapingPiece, std::vector<std::int8_t>* levels = nullptr);
// `stored`: each unit as stored in a cell of its own, never reordered or
// joined (an edit control, whose caret and hit tests count logical columns).
// A wrapped paragraph's cells are shaped in pieces of `shapingPiece`.
Layout LayOut(std::wstring_view text, const RECT& rect, UINT format, const LOGFONTW& font, bool stored = false,
              std::size_t shapingPiece = ShapingPiece);
// DrawTextW with its text laid out as stored.
int DrawTextAsStored(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

bool WritePngFile(Surface& surface, const std::string& path, KVTCore::KVTWorkFile::Existing existing);
// The PNG bytes of the surface handed to the sink; false when it or the
// encoding failed.
bool WritePng(Surface& surface, const PngSink& sink);

} // namespace KVTPlatform::Gdi
