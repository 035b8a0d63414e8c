// PNG and PDF output and document DCs. Every file is written as a work
// file (kvtcore/WorkFile.h) and put in place once complete, so a failure (a
// missing folder, a full disk) leaves no file behind, and a file made gets
// the mode the umask leaves or the one of the file it replaces.

#include "platform/gdi/GdiInternal.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"

#include "kvtcore/Exception.h"
#include "kvtcore/KeptThread.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/WorkFile.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>
#include <memory>
#include <new>
#include <mutex>
#include <thread>

namespace KVTPlatform::Gdi {

namespace {

using KVTCore::KVTWorkFile;

// Why the process's last output was not written. A print job ends its
// document on the print thread while the thread that asked for the job
// reads the reason, so it is kept for the process, not for a thread.
std::mutex failureLock;
std::wstring lastFailure;

// A file being written as a work file, to be put in place of its target.
// The cairo stream callback writes it, perhaps on another thread: what
// failed is kept here until the writer's own thread asks.
class OutputFile {
public:
    OutputFile(const std::string& path, KVTWorkFile::Existing existing, const std::wstring& stem = {})
        : _path(path), _stem(stem)
    {
        try {
            _work = std::make_unique<KVTWorkFile>(KVTCore::KVTFile(path.c_str()), existing);
            _descriptor.reset(_work->openDescriptor());
            _block.reset(new unsigned char[BlockBytes]);
        } catch (const KVTCore::KVTException& e) {
            _note(e, ENOMEM);
            _descriptor.reset();
            _work.reset();
        } catch (const std::bad_alloc&) {
            _failure = _reason(ENOMEM);
            _descriptor.reset();
            _work.reset();
        }
    }
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool ok() const noexcept { return _descriptor != nullptr && _failure.empty(); }
    // No exception may unwind through cairo. Cairo hands over a PDF a few
    // bytes at a time (some fifty pieces a page): they gather here and go to
    // the file in large blocks.
    static cairo_status_t write(void* self, const unsigned char* data, unsigned int length) noexcept
    {
        auto* file = static_cast<OutputFile*>(self);
        if (!file->ok())
            return CAIRO_STATUS_WRITE_ERROR;
        if (length <= BlockBytes - file->_held) {
            std::memcpy(file->_block.get() + file->_held, data, length);
            file->_held += length;
            return CAIRO_STATUS_SUCCESS;
        }
        if (!file->_drain())
            return CAIRO_STATUS_WRITE_ERROR;
        if (length < BlockBytes) {
            std::memcpy(file->_block.get(), data, length);
            file->_held = length;
            return CAIRO_STATUS_SUCCESS;
        }
        return file->_put(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    }
    // Puts the whole file in place; false (the reason kept) leaves nothing.
    bool commit() noexcept
    {
        if (ok() && _drain()) {
            try {
                errno = 0;
                _descriptor->flush();
                _descriptor->close();
                _descriptor.reset();
                _work->sync();
                if (!_stem.empty())
                    return _commitNumbered() || (discard(), false);
                _work->commit();
                _work.reset();
                return true;
            } catch (const KVTCore::KVTException& e) {
                _note(e, errno);
            }
        }
        discard();
        return false;
    }
    void discard() noexcept
    {
        _held = 0;
        _descriptor.reset(); // closing a stream raises nothing
        _work.reset();
    }
    // Why the file was not written; empty while nothing failed.
    const std::wstring& failure() const noexcept { return _failure; }
    // Where it goes: once committed, the name it was put in place at.
    const std::string& path() const noexcept { return _path; }
    // Records a failure the writer learnt of elsewhere (cairo's own).
    void fail(const char* reason)
    {
        if (_failure.empty())
            _failure = WidePath(_path + ": " + reason);
    }

private:
    static constexpr std::size_t BlockBytes = 64 * 1024;
    static constexpr std::size_t SyncStepBytes = 4 << 20;

    bool _drain() noexcept
    {
        const std::size_t held = std::exchange(_held, 0);
        return held == 0 || _put(_block.get(), held);
    }
    bool _put(const unsigned char* data, std::size_t length) noexcept
    {
        try {
            errno = 0;
            if (_descriptor->write(data, length) == length) {
                _unsynced += length;
                if (_unsynced >= SyncStepBytes) {
                    // The disk takes a large file's bytes as they come, not
                    // all at its end, where the sync would wait for them.
                    _descriptor->flush();
                    _work->startSync(_synced, static_cast<long long>(_unsynced));
                    _synced += static_cast<long long>(std::exchange(_unsynced, 0));
                }
                return true;
            }
            _failure = _reason(errno != 0 ? errno : EIO);
        } catch (const KVTCore::KVTException& e) {
            _note(e, errno);
        } catch (...) {
            _failure = _reason(ENOMEM);
        }
        return false;
    }
    std::wstring _reason(int error) const { return WidePath(_path + ": " + std::strerror(error)); }
    // Puts a folder output in place at its name, or where another took
    // that name while it was written (a second batch in the same folder)
    // at the stem's next free name, the same work file retargeted there
    // (no copy, no second room on the disk); false, the reason kept, when
    // none is free.
    bool _commitNumbered()
    {
        while (!_work->commitUnlessTaken()) {
            const std::wstring free = FreeOutputName(_stem);
            if (free.empty()) {
                _failure = WidePath(NativePath(_stem) + ".pdf: every name for it is taken");
                return false;
            }
            _path = NativePath(free);
            _work->retarget(KVTCore::KVTFile(_path.c_str()));
        }
        _work.reset();
        return true;
    }
    // A work file's failure names the file and the reason already; a write
    // or flush error of its stream says only that it failed.
    void _note(const KVTCore::KVTException& e, int error)
    {
        if (!_failure.empty())
            return;
        if (KVTWorkFile::Raised(e))
            _failure = WidePath(KVTWorkFile::Message(e));
        else
            _failure = _reason(error != 0 ? error : EIO);
    }

    std::string _path;
    // A folder output's numbered names (empty: the path alone).
    std::wstring _stem;
    std::unique_ptr<KVTWorkFile> _work;
    std::unique_ptr<KVTCore::KVTFileDescriptor> _descriptor;
    std::wstring _failure;
    std::unique_ptr<unsigned char[]> _block;
    std::size_t _held = 0;
    // Written and handed to the disk so far, and written since.
    long long _synced = 0;
    std::size_t _unsynced = 0;
};

// Keeps the reason of a failed output for LastOutputFailure.
bool noted(bool written, const std::wstring& failure)
{
    {
        std::lock_guard<std::mutex> hold(failureLock);
        lastFailure = written ? std::wstring() : failure;
    }
    if (!written)
        SetLastError(ERROR_ACCESS_DENIED);
    return written;
}

// As noted, and kept for the document's DC as well.
bool noted(bool written, const std::wstring& failure, const std::string& path, KVTPlatform::DocumentOutput& output)
{
    output = written ? KVTPlatform::DocumentOutput{WidePath(path), {}} : KVTPlatform::DocumentOutput{{}, failure};
    return noted(written, failure);
}

std::string pathOf(const wchar_t* path) { return path == nullptr ? std::string() : NativePath(path); }

} // namespace

bool WritePng(Surface& surface, const PngSink& sink)
{
    if (surface.cairo == nullptr || cairo_surface_status(surface.cairo) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_surface_mark_dirty(surface.cairo); // rows written directly
    cairo_surface_t* image = surface.cairo;
    std::unique_ptr<Surface> upright;
    if (surface.bottomUp) { // rows in memory run upwards: write a turned copy
        upright = std::make_unique<Surface>(surface.width, surface.height);
        for (int y = 0; y < surface.height; ++y)
            std::copy(surface.row(y), surface.row(y) + surface.width, upright->row(y));
        cairo_surface_mark_dirty(upright->cairo);
        image = upright->cairo;
    }
    // No exception may unwind through cairo.
    auto write = [](void* closure, const unsigned char* data, unsigned int length) noexcept -> cairo_status_t {
        try {
            return (*static_cast<const PngSink*>(closure))(data, length) ? CAIRO_STATUS_SUCCESS
                                                                          : CAIRO_STATUS_WRITE_ERROR;
        } catch (...) {
            return CAIRO_STATUS_WRITE_ERROR;
        }
    };
    return cairo_surface_write_to_png_stream(image, write, const_cast<PngSink*>(&sink)) == CAIRO_STATUS_SUCCESS;
}

bool WritePngFile(Surface& surface, const std::string& path, KVTWorkFile::Existing existing)
{
    if (path.empty())
        return noted(false, WidePath(": No such file or directory"));
    OutputFile file(path, existing);
    if (!file.ok())
        return noted(false, file.failure());
    const bool drawn = WritePng(surface, [&file](const unsigned char* data, std::size_t length) {
        return OutputFile::write(&file, data, static_cast<unsigned int>(length)) == CAIRO_STATUS_SUCCESS;
    });
    if (!drawn)
        file.fail(std::strerror(ENOMEM));
    const bool written = drawn && file.commit();
    return noted(written, file.failure());
}

namespace {

// What a page's ops come to on a sink, so that a page can be set beside
// the one before it.
struct SinkCall {
    enum class Kind { Box, Invert, Glyph, Run, Image } kind = Kind::Box;
    std::int64_t a = 0, b = 0, c = 0, d = 0; // a box's edges; a run's x, y and cells
    RECT cell{}, clip{}, from{};             // a glyph's cell or a picture's box
    int rop = R2_COPYPEN;
    COLORREF color = 0;
    std::wstring text;
    CellReading reading; // a run's, when it reads otherwise than drawn
    bool read = false;
    LOGFONTW font{};
    const Pixels* source = nullptr; // while its page is drawn
    DWORD raster = SRCCOPY;
    bool halftone = false;
};

bool sameRect(const RECT& x, const RECT& y)
{
    return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
}

bool sameFont(const LOGFONTW& x, const LOGFONTW& y)
{
    return x.lfHeight == y.lfHeight && x.lfWidth == y.lfWidth && x.lfEscapement == y.lfEscapement &&
           x.lfOrientation == y.lfOrientation && x.lfWeight == y.lfWeight && x.lfItalic == y.lfItalic &&
           x.lfUnderline == y.lfUnderline && x.lfStrikeOut == y.lfStrikeOut && x.lfCharSet == y.lfCharSet &&
           x.lfOutPrecision == y.lfOutPrecision && x.lfClipPrecision == y.lfClipPrecision &&
           x.lfQuality == y.lfQuality && x.lfPitchAndFamily == y.lfPitchAndFamily &&
           std::wcsncmp(x.lfFaceName, y.lfFaceName, LF_FACESIZE) == 0;
}

// Pictures are never taken for the same: comparing their pixels would cost
// more than drawing them.
bool sameCall(const SinkCall& x, const SinkCall& y)
{
    return x.kind == y.kind && x.kind != SinkCall::Kind::Image && x.a == y.a && x.b == y.b && x.c == y.c &&
           x.d == y.d && sameRect(x.cell, y.cell) && sameRect(x.clip, y.clip) && x.rop == y.rop &&
           x.color == y.color && x.text == y.text && x.read == y.read && x.reading == y.reading &&
           sameFont(x.font, y.font);
}

// Takes down what Render asks of a page's sink, to be drawn later.
class CallSink final : public Sink {
public:
    explicit CallSink(const RECT& target) { bounds = target; }
    std::vector<SinkCall> calls;

    void box(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, COLORREF color) override
    {
        SinkCall& call = _add(SinkCall::Kind::Box);
        call.a = l, call.b = t, call.c = r, call.d = b, call.color = color;
    }
    void invert(std::int64_t x, std::int64_t y) override
    {
        SinkCall& call = _add(SinkCall::Kind::Invert);
        call.a = x, call.b = y;
    }
    void glyph(const RECT& cell, const std::wstring& text, const LOGFONTW& font, COLORREF color) override
    {
        SinkCall& call = _add(SinkCall::Kind::Glyph);
        call.cell = cell, call.text = text, call.font = font, call.color = color;
    }
    void image(const RECT& dest, const Pixels& source, const RECT& from, DWORD raster, bool halftone) override
    {
        SinkCall& call = _add(SinkCall::Kind::Image);
        call.cell = dest, call.source = &source, call.from = from, call.raster = raster, call.halftone = halftone;
    }
    bool run(std::int64_t x, std::int64_t y, std::int64_t cells, const std::wstring& text, const LOGFONTW& font,
             COLORREF color, const CellReading* reading) override
    {
        SinkCall& call = _add(SinkCall::Kind::Run);
        call.a = x, call.b = y, call.c = cells, call.text = text, call.font = font, call.color = color;
        if (reading != nullptr)
            call.reading = *reading, call.read = true;
        return true; // a page's sink draws every run whole
    }

private:
    SinkCall& _add(SinkCall::Kind kind)
    {
        SinkCall& call = calls.emplace_back();
        call.kind = kind;
        call.clip = clip, call.rop = rop;
        return call;
    }
};

void replay(const SinkCall& call, Sink& sink)
{
    sink.clip = call.clip;
    sink.rop = call.rop;
    switch (call.kind) {
    case SinkCall::Kind::Box: sink.box(call.a, call.b, call.c, call.d, call.color); break;
    case SinkCall::Kind::Invert: sink.invert(call.a, call.b); break;
    case SinkCall::Kind::Glyph: sink.glyph(call.cell, call.text, call.font, call.color); break;
    case SinkCall::Kind::Run:
        sink.run(call.a, call.b, call.c, call.text, call.font, call.color, call.read ? &call.reading : nullptr);
        break;
    case SinkCall::Kind::Image: sink.image(call.cell, *call.source, call.from, call.raster, call.halftone); break;
    }
}

using Calls = std::vector<SinkCall>::const_iterator;

} // namespace

// A run of calls that pages repeat (a sheet's paper, band and frame),
// drawn once into a recording that the document writes once and every
// such page shows: cairo's work for each of its calls is then done once,
// not on every page.
// The document's file fails for `reason`: nothing more reaches it, and its
// finish puts nothing in place.
void FailDocument(Document& document, const char* reason) noexcept;

class PageParts {
public:
    struct Part {
        std::vector<SinkCall> calls;
        cairo_pattern_t* drawn = nullptr; // one of `made`
    };
    // Fewer calls than this cost less drawn than shown from a recording.
    static constexpr std::size_t Fewest = 3;
    // A page of more calls is drawn as it comes and kept for no next page:
    // its copies would hold what its ops hold twice more.
    static constexpr std::size_t MostCalls = 4096;
    // The document may write a recording at its end, so every one made
    // stays until then; beyond these pages draw their calls themselves.
    static constexpr std::size_t Most = 16;

    PageParts() = default;
    PageParts(const PageParts&) = delete;
    PageParts& operator=(const PageParts&) = delete;
    ~PageParts()
    {
        for (cairo_pattern_t* pattern : made)
            cairo_pattern_destroy(pattern);
    }
    // The next page shares nothing with those before (what was made stays
    // for the document's end).
    void forget() noexcept
    {
        last.clear();
        head = Part{};
        tail = Part{};
    }

    std::vector<SinkCall> last; // the page before, its pictures forgotten
    Part head, tail;
    std::vector<cairo_pattern_t*> made;
    LONG width = 0, height = 0;
    POINT origin{};
    int dpi = 0;
};

bool PageQueueAdmits(std::size_t waiting, std::size_t heldBytes) noexcept
{
    // Always this many pages may wait, whatever they hold (a page's
    // pictures are its own); more, up to MaxAhead, while those waiting hold
    // less than AheadBytes. The page joining is not counted: what waits can
    // come to just under AheadBytes plus one page of any size (four small
    // pages and then one of 50 MB make five).
    constexpr std::size_t MinAhead = 4;
    constexpr std::size_t MaxAhead = 32;
    constexpr std::size_t AheadBytes = std::size_t(1) << 20;
    return waiting < MinAhead || (waiting < MaxAhead && heldBytes < AheadBytes);
}

std::size_t PageHeldBytes(const Document::Page& page) noexcept
{
    std::size_t bytes = page.ops.capacity() * sizeof(Op);
    for (const Op& op : page.ops) {
        bytes += op.points.capacity() * sizeof(POINT) + op.text.capacity() * sizeof(wchar_t) + op.object.capacity() +
                 op.runs.capacity() * sizeof(Run);
        for (const Run& run : op.runs)
            bytes += run.text.capacity() * sizeof(wchar_t) + run.levels.capacity();
        // Shared by the copies of a page, counted for each.
        if (op.source)
            bytes += op.source->data.capacity() * sizeof(std::uint32_t);
    }
    return bytes;
}

// The document's writer thread: pages in the order queued.
class PageWriter {
public:
    explicit PageWriter(Document& document) : _document(document), _thread([this] { run(); }) {}
    ~PageWriter() { discard(); }
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    void queue(Document::Page page)
    {
        const std::size_t bytes = PageHeldBytes(page);
        std::unique_lock<std::mutex> hold(_lock);
        // A few pages ahead (the writer's batch and as many queued), more
        // while what they hold is small: each time the caller waits for the
        // writer, or the writer for the caller, one wakes the other, and on
        // a busy machine the two then take turns on one processor.
        _taken.wait(hold, [this] { return PageQueueAdmits(_pending.size(), _pendingBytes); });
        _pendingBytes += bytes;
        _pending.push_back(std::move(page));
        // The writer sleeps only on an empty queue: one wake a batch.
        if (_pending.size() == 1)
            _ready.notify_one();
    }
    // Every queued page drawn and shown, then the thread ends.
    void drain() { stop(false); }
    // The page being drawn is finished; the others are dropped.
    void discard() { stop(true); }

private:
    // Allocates nothing outside the drawing, whose failures it catches: an
    // exception leaving this thread would end the process.
    void run() noexcept
    {
        std::vector<Document::Page> batch;
        std::unique_lock<std::mutex> hold(_lock);
        for (;;) {
            _ready.wait(hold, [this] { return !_pending.empty() || _stopping; });
            if (_pending.empty())
                return;
            // Every page queued so far at once, so that the caller and
            // this thread do not wake each other for every page.
            batch.swap(_pending);
            _pendingBytes = 0;
            _taken.notify_one();
            hold.unlock();
            for (const Document::Page& page : batch) {
                // A discard drops what was not drawn yet.
                if (_failed || _dropping.load(std::memory_order_relaxed))
                    break;
                draw(page);
            }
            batch.clear();
            hold.lock();
        }
    }
    // A page that cannot be drawn fails its document, which then draws no
    // more and puts no file in place.
    void draw(const Document::Page& page) noexcept
    {
        const char* failure = nullptr;
        try {
            DrawPage(_document, page);
            return;
        } catch (const std::bad_alloc&) {
            failure = std::strerror(ENOMEM);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "the page could not be drawn";
        }
        _failed = true;
        FailDocument(_document, failure);
    }
    void stop(bool dropPending)
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            if (dropPending) {
                _pending.clear();
                _pendingBytes = 0;
                _dropping.store(true, std::memory_order_relaxed);
            }
            _stopping = true;
            _ready.notify_one();
            _taken.notify_all();
        }
        if (_thread.joinable())
            _thread.join();
    }

    Document& _document;
    std::mutex _lock;
    std::condition_variable _ready, _taken;
    std::vector<Document::Page> _pending;
    std::size_t _pendingBytes = 0; // of _pending
    bool _stopping = false;
    bool _failed = false; // the writer's own
    std::atomic<bool> _dropping{false};
    KVTCore::KVTKeptThread _thread; // last: starts once the rest is made
};

// PDF pages go straight to a work file; finish() puts it in place.
struct DocumentFile {
    OutputFile file;
    DocumentFile(const std::string& path, KVTWorkFile::Existing existing, const std::wstring& stem)
        : file(path, existing, stem)
    {
    }
};

void FailDocument(Document& document, const char* reason) noexcept
{
    if (document.surface == nullptr)
        return;
    auto* out = static_cast<DocumentFile*>(
        cairo_surface_get_user_data(document.surface, reinterpret_cast<const cairo_user_data_key_t*>(&document)));
    if (out == nullptr)
        return;
    try {
        out->file.fail(reason);
    } catch (...) {
        out->file.discard(); // no reason kept, but nothing is put in place
    }
}

Document::~Document() { abort(); }

bool Document::open(const std::string& path, LONG w, LONG h, int d, KVTWorkFile::Existing existing,
                    const std::wstring& stem)
{
    finalPath = path;
    width = w, height = h, dpi = d;
    auto* out = new DocumentFile(path, existing, stem);
    if (!out->file.ok()) {
        noted(false, out->file.failure(), {}, output);
        delete out;
        return false;
    }
    surface = cairo_pdf_surface_create_for_stream(&OutputFile::write, &out->file, w * 72.0 / d, h * 72.0 / d);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, reinterpret_cast<const cairo_user_data_key_t*>(this), out,
                                    [](void* p) { delete static_cast<DocumentFile*>(p); }) != CAIRO_STATUS_SUCCESS) {
        out->file.discard();
        cairo_surface_destroy(surface);
        surface = nullptr;
        noted(false, WidePath(path + ": " + std::strerror(ENOMEM)), {}, output);
        delete out;
        return false;
    }
    cr = cairo_create(surface);
    sink = std::make_unique<VectorSink>(cr, w, h, d);
    return true;
}

void Document::queue(Page page)
{
    if (!writer)
        writer = std::make_unique<PageWriter>(*this);
    writer->queue(std::move(page));
}

bool Document::finish()
{
    if (writer)
        writer->drain();
    writer.reset();
    if (surface == nullptr)
        return false;
    auto* out = static_cast<DocumentFile*>(
        cairo_surface_get_user_data(surface, reinterpret_cast<const cairo_user_data_key_t*>(this)));
    if (sink)
        sink->flush(); // a page left open still shows all it drew
    sink.reset();
    cairo_destroy(cr);
    cr = nullptr;
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        out->file.fail(cairo_status_to_string(status));
    const bool written = status == CAIRO_STATUS_SUCCESS && out->file.commit();
    noted(written, out->file.failure(), out->file.path(), output);
    cairo_surface_destroy(surface); // deletes `out`, discarding what was not committed
    surface = nullptr;
    return written;
}

void Document::abort()
{
    if (writer)
        writer->discard();
    writer.reset();
    sink.reset();
    if (cr != nullptr)
        cairo_destroy(cr);
    cr = nullptr;
    if (surface != nullptr) {
        auto* out = static_cast<DocumentFile*>(
            cairo_surface_get_user_data(surface, reinterpret_cast<const cairo_user_data_key_t*>(this)));
        if (out != nullptr)
            out->file.discard(); // nothing more reaches the file
        cairo_surface_destroy(surface);
    }
    surface = nullptr;
}

void ShowPage(Document& document)
{
    if (document.sink)
        document.sink->flush();
    cairo_show_page(document.cr);
}

namespace {

bool sameRun(Calls first, Calls end, const std::vector<SinkCall>& part)
{
    return static_cast<std::size_t>(end - first) == part.size() && std::equal(first, end, part.begin(), sameCall);
}

// Draws the calls into a recording of the page's space; none on failure.
cairo_pattern_t* record(Calls first, Calls end, const Document& document, const Sink& target)
{
    // Bounded by the page: cairo's PDF writer never frees what it keeps of
    // an unbounded recording it shows.
    const cairo_rectangle_t page = {0, 0, document.width * 72.0 / document.dpi, document.height * 72.0 / document.dpi};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page);
    cairo_t* cr = cairo_create(recording);
    cairo_pattern_t* pattern = nullptr;
    cairo_font_options_t* options = cairo_font_options_create();
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS && cairo_font_options_status(options) == CAIRO_STATUS_SUCCESS) {
        // The page's font options (a recording's own would place glyphs
        // otherwise).
        cairo_surface_get_font_options(document.surface, options);
        cairo_set_font_options(cr, options);
        try {
            VectorSink sink(cr, document.width, document.height, document.dpi);
            cairo_matrix_t matrix;
            cairo_get_matrix(document.cr, &matrix);
            cairo_set_matrix(cr, &matrix); // the page's scale and origin
            sink.bounds = target.bounds;
            for (Calls at = first; at != end; ++at)
                replay(*at, sink);
            sink.flush();
        } catch (...) {
            cairo_font_options_destroy(options);
            cairo_destroy(cr);
            cairo_surface_destroy(recording);
            throw;
        }
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS)
            pattern = cairo_pattern_create_for_surface(recording);
    }
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_surface_destroy(recording);
    if (pattern != nullptr && cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        pattern = nullptr;
    }
    return pattern;
}

// Draws calls that the page before shared, from the part's recording when
// the part holds them or, once two pages have repeated them, a new one.
void drawShared(Calls first, Calls end, PageParts::Part& part, PageParts& parts, Document& document)
{
    if (!sameRun(first, end, part.calls)) {
        part.calls.clear();
        part.drawn = nullptr;
        if (static_cast<std::size_t>(end - first) >= PageParts::Fewest && parts.made.size() < PageParts::Most &&
            parts.made.capacity() >= PageParts::Most) {
            if (cairo_pattern_t* drawn = record(first, end, document, *document.sink)) {
                parts.made.push_back(drawn); // room kept: the document owns it from here
                part.calls.assign(first, end);
                part.drawn = drawn; // only once the part holds the calls it shows
            }
        }
    }
    if (part.drawn == nullptr) {
        for (Calls at = first; at != end; ++at)
            replay(*at, *document.sink);
        return;
    }
    document.sink->flush();
    cairo_save(document.cr);
    cairo_identity_matrix(document.cr);
    cairo_set_source(document.cr, part.drawn);
    cairo_paint(document.cr);
    cairo_restore(document.cr);
}

} // namespace

void DrawPage(Document& document, const Document::Page& page)
{
    PreparePage(document, page.width, page.height, page.origin);
    CallSink calls(document.sink->bounds);
    for (const Op& op : page.ops) {
        calls.clipTo(op.clip);
        Render(op, calls);
    }
    // A page starts as white paper: white boxes drawn before anything else
    // leave it as it was, and cairo's work for each would be in vain. Not
    // where a picture is inverted over them: cairo's page is a group of its
    // own, and a difference with nothing under it is no difference.
    const auto blank = std::find_if(calls.calls.begin(), calls.calls.end(), [](const SinkCall& call) {
        return call.kind != SinkCall::Kind::Box || call.rop != R2_COPYPEN || call.color != RGB(255, 255, 255);
    });
    // Looked for only where there is white to leave.
    const bool inverts =
        blank != calls.calls.begin() && std::any_of(blank, calls.calls.end(), [](const SinkCall& call) {
            return call.kind == SinkCall::Kind::Image && call.raster == SRCINVERT;
        });
    if (!inverts)
        calls.calls.erase(calls.calls.begin(), blank);
    if (!document.parts) {
        document.parts = std::make_unique<PageParts>();
        document.parts->made.reserve(PageParts::Most); // no throw once a pattern is made
    }
    PageParts& parts = *document.parts;
    if (calls.calls.size() > PageParts::MostCalls) {
        parts.forget();
        for (const SinkCall& call : calls.calls)
            replay(call, *document.sink);
        ShowPage(document);
        return;
    }
    // A page of another size, origin or scale shares nothing drawn before.
    if (parts.width != page.width || parts.height != page.height || parts.origin.x != page.origin.x ||
        parts.origin.y != page.origin.y || parts.dpi != document.dpi) {
        parts.forget();
        parts.width = page.width, parts.height = page.height, parts.origin = page.origin, parts.dpi = document.dpi;
    }
    // What this page shares with the one before: its first calls and its
    // last ones, in the order drawn.
    const std::vector<SinkCall>& now = calls.calls;
    const std::size_t most = std::min(now.size(), parts.last.size());
    std::size_t head = 0;
    while (head < most && sameCall(now[head], parts.last[head]))
        ++head;
    std::size_t tail = 0;
    while (tail < most - head && sameCall(now[now.size() - 1 - tail], parts.last[parts.last.size() - 1 - tail]))
        ++tail;
    drawShared(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(head), parts.head, parts, document);
    for (Calls at = now.begin() + static_cast<std::ptrdiff_t>(head),
               end = now.end() - static_cast<std::ptrdiff_t>(tail);
         at != end; ++at)
        replay(*at, *document.sink);
    drawShared(now.end() - static_cast<std::ptrdiff_t>(tail), now.end(), parts.tail, parts, document);
    ShowPage(document);
    parts.last = std::move(calls.calls);
    for (SinkCall& call : parts.last)
        call.source = nullptr; // its page's pictures go with the page
}

void PreparePage(Document& document, LONG width, LONG height, POINT origin)
{
    if (width != document.width || height != document.height) {
        cairo_pdf_surface_set_size(document.surface, width * 72.0 / document.dpi, height * 72.0 / document.dpi);
        document.width = width, document.height = height;
    }
    cairo_identity_matrix(document.cr);
    // The same sink from page to page: its face stays selected and the
    // glyphs it found stay known.
    if (document.sink)
        document.sink->page(width, height);
    else
        document.sink = std::make_unique<VectorSink>(document.cr, width, height, document.dpi);
    cairo_translate(document.cr, origin.x, origin.y);
    document.sink->bounds = RECT{-origin.x, -origin.y, width - origin.x, height - origin.y};
}

} // namespace KVTPlatform::Gdi

using namespace KVTPlatform::Gdi;

namespace {

std::shared_ptr<Dc> documentOf(HDC handle)
{
    auto dc = DcOf(handle);
    return dc && dc->type == Dc::Type::Document ? dc : nullptr;
}

void keepOutput(Dc& dc, KVTPlatform::DocumentOutput output)
{
    std::lock_guard<std::mutex> hold(KVTPlatform::Gdi::failureLock);
    dc.output = std::move(output);
}

} // namespace

int StartDocW(HDC handle, const DOCINFOW* info)
{
    auto dc = documentOf(handle);
    if (!dc || info == nullptr || dc->document || dc->information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    // What an earlier output left is no answer for this document's.
    {
        std::lock_guard<std::mutex> hold(KVTPlatform::Gdi::failureLock);
        KVTPlatform::Gdi::lastFailure.clear();
        dc->output = {};
    }
    std::wstring output = info->lpszOutput != nullptr ? std::wstring(info->lpszOutput) : std::wstring();
    KVTPlatform::OutputExisting existing = KVTPlatform::OutputExisting::Replace;
    std::wstring stem;
    if (output.empty() && !dc->printer.empty())
        output = PrinterOutput(*dc, info->lpszDocName, existing, &stem);
    if (output.empty() && !dc->printer.empty() && GetLastError() == ERROR_FILE_EXISTS) {
        KVTPlatform::DocumentOutput taken;
        noted(false,
              KVTPlatform::WidePath(KVTPlatform::NativePath(info->lpszDocName != nullptr ? info->lpszDocName : L"") +
                                    ".pdf: every name for it is taken"),
              {}, taken);
        keepOutput(*dc, std::move(taken));
        SetLastError(ERROR_FILE_EXISTS);
        return SP_ERROR;
    }
    if (output.empty() || dc->failStartDoc) {
        SetLastError(output.empty() ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return SP_ERROR;
    }
    auto document = std::make_unique<Document>();
    if (!document->open(KVTPlatform::NativePath(output), dc->docWidth, dc->docHeight, dc->dpi, existing, stem)) {
        keepOutput(*dc, std::move(document->output));
        return SP_ERROR; // the reason noted, the last error set
    }
    // The document's name is the file's title.
    if (info->lpszDocName != nullptr && *info->lpszDocName != L'\0')
        cairo_pdf_surface_set_metadata(document->surface, CAIRO_PDF_METADATA_TITLE,
                                       CairoUtf8(info->lpszDocName).c_str());
    // The writer is under way before the first page ends.
    document->writer = std::make_unique<PageWriter>(*document);
    dc->document = std::move(document);
    LogJob(*dc, "StartDocW " + KVTPlatform::NativePath(dc->printer) + " " +
                    KVTPlatform::NativePath(info->lpszDocName != nullptr ? info->lpszDocName : L""));
    return 1;
}

int StartPage(HDC handle)
{
    auto dc = documentOf(handle);
    if (!dc || !dc->document || dc->document->inPage)
        return 0;
    dc->document->drawing = Document::Page{dc->docWidth, dc->docHeight, dc->origin, {}};
    dc->document->inPage = true;
    // The record holds the page being drawn: the pages before it are
    // written, and a job of many pages keeps no more than one page's calls.
    dc->record->ops().clear();
    Keep(*dc, Op{OpKind::StartPage});
    LogJob(*dc, "StartPage");
    return 1;
}

int EndPage(HDC handle)
{
    auto dc = documentOf(handle);
    if (!dc || !dc->document || !dc->document->inPage)
        return 0;
    Document& document = *dc->document;
    // The next page starts with a fresh drawing state on the same scale.
    Document::Page page = std::exchange(document.drawing, Document::Page{});
    document.inPage = false;
    // Copies are the page as drawn, replayed records included.
    if (dc->copies > 1 && dc->collate)
        document.pages.push_back(page);
    for (int copy = 1; copy < dc->copies && !dc->collate; ++copy)
        document.queue(page);
    document.queue(std::move(page));
    Keep(*dc, Op{OpKind::EndPage});
    LogJob(*dc, "EndPage");
    return 1;
}

int EndDoc(HDC handle)
{
    auto dc = documentOf(handle);
    if (!dc || !dc->document)
        return 0;
    if (dc->document->inPage)
        EndPage(handle);
    // Collated copies: the whole document again, copy by copy.
    for (int copy = 1; dc->collate && copy < dc->copies; ++copy)
        for (const Document::Page& page : dc->document->pages)
            dc->document->queue(page);
    const bool written = dc->document->finish();
    keepOutput(*dc, std::move(dc->document->output));
    dc->document.reset();
    LogJob(*dc, "EndDoc");
    return written ? 1 : 0;
}

int AbortDoc(HDC handle)
{
    auto dc = documentOf(handle);
    if (!dc || !dc->document)
        return 0;
    dc->document->abort();
    dc->document.reset();
    LogJob(*dc, "AbortDoc");
    return 1;
}

namespace KVTPlatform {

HDC CreateDocumentDC(int width, int height, int dpi)
{
    if (width < 1 || height < 1 || width > 1000000 || height > 1000000 || dpi < 24 || dpi > 2400) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto dc = std::make_shared<Dc>();
    dc->type = Dc::Type::Document;
    dc->docWidth = width;
    dc->docHeight = height;
    dc->dpi = dpi;
    dc->record->width = width;
    dc->record->height = height;
    return MakeDc(std::move(dc), RECT{0, 0, width, height});
}

std::wstring LastOutputFailure()
{
    std::lock_guard<std::mutex> hold(Gdi::failureLock);
    return Gdi::lastFailure;
}

DocumentOutput OutputOf(HDC handle)
{
    auto dc = documentOf(handle);
    if (!dc)
        return {};
    std::lock_guard<std::mutex> hold(Gdi::failureLock);
    return dc->output;
}

BOOL WriteDcPng(HDC handle, const wchar_t* path, OutputExisting existing)
{
    auto dc = DcOf(handle);
    if (!dc || !dc->surface)
        return FALSE;
    return WritePngFile(*dc->surface, Gdi::pathOf(path), existing) ? TRUE : FALSE;
}

BOOL WriteRecordPng(const GdiRecord& record, const wchar_t* path, OutputExisting existing)
{
    if (record.width < 1 || record.height < 1 || record.width > 32767 || record.height > 32767 ||
        static_cast<std::int64_t>(record.width) * record.height > (std::int64_t{1} << 28))
        return FALSE;
    Surface image(record.width, record.height);
    ImageSink sink(image);
    for (const Op& op : record.ops()) {
        sink.clipTo(op.clip);
        Render(op, sink);
    }
    return WritePngFile(image, Gdi::pathOf(path), existing) ? TRUE : FALSE;
}

BOOL WriteRecordsPdf(const std::vector<GdiRecordPtr>& pages, LONG width, LONG height, int dpi, const wchar_t* path,
                     OutputExisting existing)
{
    if (pages.empty() || width < 1 || height < 1 || dpi < 24 || dpi > 2400)
        return FALSE;
    Document document;
    if (!document.open(Gdi::pathOf(path), width, height, dpi, existing))
        return FALSE;
    for (const GdiRecordPtr& page : pages) {
        if (page)
            for (const Op& op : page->ops()) {
                document.sink->clipTo(op.clip);
                Render(op, *document.sink);
            }
        ShowPage(document);
    }
    return document.finish() ? TRUE : FALSE;
}

} // namespace KVTPlatform
