#pragma once

// What a DC recorded: its calls in order with their resolved arguments and
// selected objects. A record reads as text lines (tests) and replays onto
// any target; windows, bitmaps and records are written as PNG, a series of
// records as PDF pages. Files are written to a temporary name and renamed,
// so a failure leaves no file.

#include "platform/gdi/Gdi.h"

#include "kvtcore/WorkFile.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KVTPlatform {

namespace Gdi {
struct Op;
}

class GdiRecord {
public:
    GdiRecord();
    ~GdiRecord();
    GdiRecord(const GdiRecord&) = delete;
    GdiRecord& operator=(const GdiRecord&) = delete;

    // One line a call, e.g. "Rectangle 2 2 5 5 pen(solid,1,#000000) brush(solid,#FFFFFF)".
    std::vector<std::string> lines() const;
    std::size_t size() const noexcept;
    // The DC's size in pixels when it was made (0 x 0 for the screen).
    LONG width = 0, height = 0;

    std::vector<Gdi::Op>& ops() noexcept { return *_ops; }
    const std::vector<Gdi::Op>& ops() const noexcept { return *_ops; }

private:
    std::unique_ptr<std::vector<Gdi::Op>> _ops;
};

using GdiRecordPtr = std::shared_ptr<const GdiRecord>;

// Whether the DCs made from now on keep a record of their calls (on at
// start: tests read them). A program that reads none turns it off, so that
// drawing does not also copy every call into a record that a long-lived DC
// grows without end; those DCs answer empty records. A document DC's record
// holds its current page only (from its StartPage on).
void KeepDrawingRecords(bool keep) noexcept;
bool DrawingRecordsKept() noexcept;

// The calls recorded so far by a live DC (a copy).
GdiRecordPtr RecordOf(HDC dc);
// The record of the window's last paint (BeginPaint to EndPaint, or GetDC
// to ReleaseDC); null before any.
GdiRecordPtr LastPaintOf(HWND window);
// Draws the record's calls onto `dc`, clipped by its clip and its target
// (the replay itself is not recorded). FALSE for a dead DC.
BOOL ReplayRecord(const GdiRecord& record, HDC dc);

// Files written below are work files (kvtcore/WorkFile.h), put in place only
// when whole: the mode the umask leaves or the replaced file's, a link
// written through, never a FIFO or a device replaced. `existing` says what
// becomes of a regular file at the name; Refuse leaves it and fails.
using OutputExisting = KVTCore::KVTWorkFile::Existing;

// A window's client area with its visible children composed over it, after
// every pending paint of the tree has run (on the window's thread).
BOOL WriteWindowPng(HWND window, const wchar_t* path, OutputExisting existing = OutputExisting::Replace);
// The same PNG handed to `sink` a block at a time (standard output, say);
// a sink answering false ends the write, FALSE.
using PngSink = std::function<bool(const unsigned char* data, std::size_t length)>;
BOOL WriteWindowPngTo(HWND window, const PngSink& sink);
// The bitmap selected into a memory DC.
BOOL WriteDcPng(HDC dc, const wchar_t* path, OutputExisting existing = OutputExisting::Replace);
// The record replayed onto a white image of its size.
BOOL WriteRecordPng(const GdiRecord& record, const wchar_t* path, OutputExisting existing = OutputExisting::Replace);
// A page per record, each width x height pixels at `dpi`.
BOOL WriteRecordsPdf(const std::vector<GdiRecordPtr>& pages, LONG width, LONG height, int dpi, const wchar_t* path,
                     OutputExisting existing = OutputExisting::Replace);
// Why the process's last PNG or PDF file (these above, or a document's
// EndDoc or StartDocW, on whichever thread) was not written: the file's name and the
// system's reason ("out.png: File exists"); empty after one that was.
std::wstring LastOutputFailure();
// What a document DC's last document came to, kept with the DC until its
// next StartDocW or its deletion: another job's output on the way does not
// change it. Both empty for a DC that is no document's or has none ended.
struct DocumentOutput {
    std::wstring written; // where its file was put in place
    std::wstring failure; // why it was not (the file's name and the reason)
};
DocumentOutput OutputOf(HDC dc);

} // namespace KVTPlatform
