#pragma once

// The drawing interface: graphics objects (pens, brushes, fonts, bitmaps,
// DIB sections, stock objects) and device contexts over a window's client
// area, a bitmap (memory DCs) or a document (a PDF page per page).
//
// Device rules: coordinates are device pixels (96 dpi on screen, a test
// may change it); Rectangle and FillRect cover [left, right) x [top,
// bottom) with the pen's outline inside; LineTo leaves out its end point;
// image targets draw without anti-aliasing, so pixels are exact. Text has
// a fixed metric (6 px advance, 13 px line, ascent 10, scaled by the font
// height); glyphs are DejaVu Sans, each clipped to its cell.
//
// Every DC records its calls with their resolved arguments
// (platform/gdi/GdiRecord.h). Threading: a DC and its objects are used by
// one thread at a time; a window's DCs only on the window's thread. The
// object table itself is shared behind one lock.

#include "platform/Types.h"
#include "platform/ui/Window.h"

#include <cstddef>

struct KVTBitmapTag;
struct KVTDcTag;
struct KVTPenTag;
struct KVTBrushTag;
struct KVTFontTag;
using HBITMAP = KVTBitmapTag*;
using HDC = KVTDcTag*;
using HPEN = KVTPenTag*;
using HBRUSH = KVTBrushTag*;
using HFONT = KVTFontTag*;
struct KVTIconTag;
// An icon is a 32-bit bitmap of its own (DestroyIcon deletes it).
using HICON = KVTIconTag*;
using HGDIOBJ = void*;
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return static_cast<COLORREF>(r | (g << 8) | (b << 16)); }
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct SIZE {
    LONG cx, cy;
};

struct BITMAP {
    LONG bmType;       // 0
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes; // bytes per row, even
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;     // a DIB section's bits; null: reached through GetBitmapBits
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};
constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
struct TEXTMETRICW {
    LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
        tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
    WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
    BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct DOCINFOW {
    int cbSize;
    LPCWSTR lpszDocName;
    LPCWSTR lpszOutput; // the PDF file written
    LPCWSTR lpszDatatype;
    DWORD fwType;
};
constexpr int SP_ERROR = -1;

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;

// Stretch modes: HALFTONE averages the source pixels each destination
// pixel covers; the others take the nearest pixel.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
// With DT_END_ELLIPSIS or DT_WORD_ELLIPSIS, the text shown is written back
// (at most the text's length plus four units: the caller's buffer must
// hold them).
constexpr UINT DT_MODIFYSTRING = 0x10000;
// A word that does not fit its line ends in an ellipsis.
constexpr UINT DT_WORD_ELLIPSIS = 0x40000;
// Wraps as an edit control does (the stand-in wraps one way for both).
constexpr UINT DT_EDITCONTROL = 0x2000;

constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;

// System colours (the indexes of GetSysColor); a class background may be
// given as index + 1.
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;
constexpr int COLOR_HOTLIGHT = 26;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CYMENUCHECK = 72;

// Objects. A bitmap side above 32,768, or a byte count above 2^31 - 1,
// gives null (ERROR_INVALID_PARAMETER) before anything is allocated.
HBITMAP CreateBitmap(INT width, INT height, UINT planes, UINT bitsPerPixel, const void* bits);
// 32 bits a pixel, zero-filled.
HBITMAP CreateCompatibleBitmap(HDC dc, INT width, INT height);
// 32-bit BI_RGB only; *bits receives the rows (bottom-up unless the height
// is negative), which stay valid until the bitmap is deleted.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HGDIOBJ GetStockObject(int index);
// FALSE for a dead handle and for an object selected into a DC (it is
// kept); TRUE, doing nothing, for a stock object.
BOOL DeleteObject(HGDIOBJ object);
// The header (BITMAP, LOGPEN, LOGBRUSH or LOGFONTW) into `out`; answers the
// bytes written, 0 for a dead handle or a short buffer; with a null `out`
// the size it would write.
INT GetObjectW(HGDIOBJ object, INT size, void* out);
// Copies up to `bytes` bytes of the rows; answers the count copied, 0 for
// a dead handle.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* out);
// Bitmap `name` (a number, MAKEINTRESOURCEW) of a resource module: its PNG
// decoded (platform/imaging/); null with ERROR_RESOURCE_NAME_NOT_FOUND when
// the module has no such record or its file does not decode.
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;  // null: the icons carry no mask
    HBITMAP hbmColor; // a copy the caller deletes
};
BOOL GetIconInfo(HICON icon, ICONINFO* info);
// The desktop is the null window here: GetDC of it is the screen's DC.
HWND GetDesktopWindow();

// The fixed table of system colours and metrics.
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
int GetSystemMetrics(int index);

// Device contexts.
HDC GetDC(HWND window); // null window: the screen, which draws nowhere
int ReleaseDC(HWND window, HDC dc);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// A memory DC: 1 x 1 until a bitmap is selected.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);
// The previous object of the same kind; null when the object is dead or
// cannot go into this DC (a bitmap into anything but a memory DC, a
// bitmap of another depth than 32 bits, one already in another DC).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
int SaveDC(HDC dc);
// A level from SaveDC, or -n for the n-th last saved state.
BOOL RestoreDC(HDC dc, int level);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
// Narrows the clip region (device pixels).
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);

// The mix of pens with what lies below: R2_COPYPEN (13) or R2_MASKPEN (9,
// destination AND pen) on image targets; a PDF page always copies.
constexpr int R2_MASKPEN = 9;
constexpr int R2_COPYPEN = 13;
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);
// The previous mode; 0 for a mode that is none.
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
// Kept and answered (brushes are solid: nothing is drawn otherwise).
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);

// number * numerator / denominator through 64 bits, rounded half away from
// zero; -1 when the denominator is 0 or the result leaves 32 bits.
int MulDiv(int number, int numerator, int denominator);

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// A line from the current position to the arc's start, then the arc
// (degrees counter-clockwise from the x axis, y down on the device); the
// current position moves to its end. Drawn as a polyline of short chords.
BOOL AngleArc(HDC dc, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
// Inverts every other pixel of the frame (drawn twice, it is gone).
BOOL DrawFocusRect(HDC dc, const RECT* rect);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// count -1: up to the terminator. Answers the height of the text.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// SRCCOPY, SRCAND and SRCINVERT on image targets (a PDF page multiplies
// for SRCAND and takes the difference for SRCINVERT); the record line names
// the operation, and "halftone" in that mode. Other operations fail.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD rop);

// Bitmaps of a resource module ("bitmap" records, docs/RESOURCES.md), as
// 32-bit DIB sections; the size and flags are taken as given (a zero size
// keeps the resource's).
constexpr UINT IMAGE_BITMAP = 0;
// Icons ("icon" records): the same forms as bitmaps, answered as HICON.
constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_LOADTRANSPARENT = 0x0020;
constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags);

// Buttons show a bitmap (BM_SETIMAGE with IMAGE_BITMAP, the previous one
// answered) centred in place of their text.
constexpr UINT BM_GETIMAGE = 0x00F6;
constexpr UINT BM_SETIMAGE = 0x00F7;

// Owner-drawn statics (SS_OWNERDRAW) send WM_DRAWITEM to their parent
// when they paint, with a DC on their client area.
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr DWORD SS_OWNERDRAW = 0x0000000D;
constexpr DWORD SS_TYPEMASK = 0x0000001F;
constexpr UINT ODT_STATIC = 5;
constexpr UINT ODA_DRAWENTIRE = 1;
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};

// Documents: a page per StartPage/EndPage, written as PDF to lpszOutput
// through a temporary file renamed at EndDoc. A printer's DC may take a
// null lpszOutput (its configured output) and repeats pages for copies.
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);

// What a control is asked to draw: the device context and the bounds in
// it (the aspect, target device and zoom are carried, not used here).
struct ATL_DRAWINFO {
    UINT cbSize = sizeof(ATL_DRAWINFO);
    DWORD dwDrawAspect = 1;
    LONG lindex = -1;
    void* ptd = nullptr;
    HDC hicTargetDev = nullptr;
    HDC hdcDraw = nullptr;
    const RECT* prcBounds = nullptr;
    const RECT* prcWBounds = nullptr;
    BOOL bOptimize = FALSE;
    BOOL bZoomed = FALSE;
    BOOL bRectInHimetric = FALSE;
    SIZE ZoomNum{1, 1};
    SIZE ZoomDen{1, 1};
};

namespace KVTPlatform {

// Graphics objects alive now (stock objects not counted), for leak checks.
std::size_t LiveGdiObjects();
// The screen's size in pixels (SM_CXSCREEN, SM_CYSCREEN; at most 32767
// each); 0 or less restores 1024 x 768.
void SetScreenSize(int width, int height);
// The screen's pixels per inch (96 unless changed).
void SetScreenDpi(int dpi);
// A document DC with pages of width x height pixels at `dpi`; the print
// spooler stand-in hands these out. Deleted with DeleteDC.
HDC CreateDocumentDC(int width, int height, int dpi);
// Whether a document's PDF pages lay a run out from the glyphs the document
// found for its characters before (on at start); off, cairo lays out every
// run anew. Both make the same pages: tests compare them.
void ReuseDocumentGlyphs(bool reuse) noexcept;

} // namespace KVTPlatform
