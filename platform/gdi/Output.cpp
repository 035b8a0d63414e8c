// PNG and PDF output and document DCs. Every file is written to a
// temporary name beside the final one and renamed once complete, so a
// failure (a missing folder, a full disk) leaves no file behind.

#include "platform/gdi/GdiInternal.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace KVTPlatform::Gdi {

namespace {

// A file being written under a temporary name.
class TempFile {
public:
    explicit TempFile(const std::string& path) : _final(path)
    {
        std::string pattern = path + ".XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            return;
        _temp = pattern;
        _file = fdopen(fd, "wb");
        if (_file == nullptr) {
            close(fd);
            unlink(_temp.c_str());
            _temp.clear();
        }
    }
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const noexcept { return _file != nullptr && !_failed; }
    static cairo_status_t write(void* self, const unsigned char* data, unsigned int length)
    {
        auto* t = static_cast<TempFile*>(self);
        if (t->_file == nullptr || std::fwrite(data, 1, length, t->_file) != length) {
            t->_failed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }
    bool commit()
    {
        if (_file == nullptr)
            return false;
        const bool flushed = std::fflush(_file) == 0 && fsync(fileno(_file)) == 0;
        const bool closed = std::fclose(_file) == 0;
        _file = nullptr;
        if (_failed || !flushed || !closed || std::rename(_temp.c_str(), _final.c_str()) != 0) {
            unlink(_temp.c_str());
            _temp.clear();
            return false;
        }
        _temp.clear();
        return true;
    }
    void discard()
    {
        if (_file != nullptr)
            std::fclose(_file);
        _file = nullptr;
        if (!_temp.empty())
            unlink(_temp.c_str());
        _temp.clear();
    }

private:
    std::string _final, _temp;
    FILE* _file = nullptr;
    bool _failed = false;
};

std::string pathOf(const wchar_t* path) { return path == nullptr ? std::string() : NativePath(path); }

} // namespace

bool WritePngFile(Surface& surface, const std::string& path)
{
    if (path.empty() || surface.cairo == nullptr || cairo_surface_status(surface.cairo) != CAIRO_STATUS_SUCCESS)
        return false;
    TempFile file(path);
    if (!file.ok())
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
    const cairo_status_t status = cairo_surface_write_to_png_stream(image, &TempFile::write, &file);
    if (status != CAIRO_STATUS_SUCCESS)
        return false;
    return file.commit();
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
        std::unique_lock<std::mutex> hold(_lock);
        // A few pages ahead at most: they hold their ops and pictures.
        _taken.wait(hold, [this] { return _pending.size() < MaxAhead; });
        _pending.push_back(std::move(page));
        _ready.notify_one();
    }
    // Every queued page drawn and shown, then the thread ends.
    void drain() { stop(false); }
    // The page being drawn is finished; the others are dropped.
    void discard() { stop(true); }

private:
    static constexpr std::size_t MaxAhead = 4;

    void run()
    {
        std::unique_lock<std::mutex> hold(_lock);
        for (;;) {
            _ready.wait(hold, [this] { return !_pending.empty() || _stopping; });
            if (_pending.empty())
                return;
            Document::Page page = std::move(_pending.front());
            _pending.pop_front();
            _taken.notify_one();
            hold.unlock();
            DrawPage(_document, page);
            hold.lock();
        }
    }
    void stop(bool dropPending)
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            if (dropPending)
                _pending.clear();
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
    std::deque<Document::Page> _pending;
    bool _stopping = false;
    std::thread _thread; // last: starts once the rest is made
};

// PDF pages go straight to a temporary file; finish() renames it.
struct DocumentFile {
    TempFile file;
    explicit DocumentFile(const std::string& path) : file(path) {}
};

Document::~Document() { abort(); }

bool Document::open(const std::string& path, LONG w, LONG h, int d)
{
    finalPath = path;
    width = w, height = h, dpi = d;
    auto* out = new DocumentFile(path);
    if (!out->file.ok()) {
        delete out;
        return false;
    }
    surface = cairo_pdf_surface_create_for_stream(&TempFile::write, &out->file, w * 72.0 / d, h * 72.0 / d);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, reinterpret_cast<const cairo_user_data_key_t*>(this), out,
                                    [](void* p) { delete static_cast<DocumentFile*>(p); }) != CAIRO_STATUS_SUCCESS) {
        out->file.discard();
        cairo_surface_destroy(surface);
        surface = nullptr;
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
    const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && !failed && out->file.commit();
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

void DrawPage(Document& document, const Document::Page& page)
{
    PreparePage(document, page.width, page.height, page.origin);
    for (const Op& op : page.ops) {
        document.sink->clipTo(op.clip);
        Render(op, *document.sink);
    }
    ShowPage(document);
}

void PreparePage(Document& document, LONG width, LONG height, POINT origin)
{
    if (width != document.width || height != document.height) {
        cairo_pdf_surface_set_size(document.surface, width * 72.0 / document.dpi, height * 72.0 / document.dpi);
        document.width = width, document.height = height;
    }
    cairo_identity_matrix(document.cr);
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

} // namespace

int StartDocW(HDC handle, const DOCINFOW* info)
{
    auto dc = documentOf(handle);
    if (!dc || info == nullptr || dc->document || dc->information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    std::wstring output = info->lpszOutput != nullptr ? std::wstring(info->lpszOutput) : std::wstring();
    if (output.empty() && !dc->printer.empty())
        output = PrinterOutput(*dc, info->lpszDocName);
    if (output.empty() || dc->failStartDoc) {
        SetLastError(output.empty() ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return SP_ERROR;
    }
    auto document = std::make_unique<Document>();
    if (!document->open(KVTPlatform::NativePath(output), dc->docWidth, dc->docHeight, dc->dpi)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return SP_ERROR;
    }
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

BOOL WriteDcPng(HDC handle, const wchar_t* path)
{
    auto dc = DcOf(handle);
    if (!dc || !dc->surface)
        return FALSE;
    return WritePngFile(*dc->surface, Gdi::pathOf(path)) ? TRUE : FALSE;
}

BOOL WriteRecordPng(const GdiRecord& record, const wchar_t* path)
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
    return WritePngFile(image, Gdi::pathOf(path)) ? TRUE : FALSE;
}

BOOL WriteRecordsPdf(const std::vector<GdiRecordPtr>& pages, LONG width, LONG height, int dpi, const wchar_t* path)
{
    if (pages.empty() || width < 1 || height < 1 || dpi < 24 || dpi > 2400)
        return FALSE;
    Document document;
    if (!document.open(Gdi::pathOf(path), width, height, dpi))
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
