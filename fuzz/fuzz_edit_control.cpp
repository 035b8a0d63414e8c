// Bytes as an edit's styles and size and a run of messages (texts with
// line breaks, spaces and lone surrogates, typing, selections, clipboard
// messages, scrolling, sizes, points, pointer presses and drags, paints): the lines always cover
// every unit of the text but its line breaks, in order, and the selection
// and first visible line stay within the text and its lines.

#include "FuzzBytes.h"

#include "platform/ui/Clipboard.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ScrollBar.h"

#include <string>

namespace {

// Creates one edit control inside a parent window, sends it up to 64 messages chosen by the input,
// and checks its state after each step. checkEdit() keeps no model of the text: it reads text,
// lines and selection back through the control's own messages and requires them to agree. One
// FuzzBytes supplies everything, so style, first text and size are taken before the steps. The
// clipboard outlives the window and is therefore reset separately at the end.
constexpr wchar_t Units[] = {L'a', L'b', L' ', L'\r', L'\n', L'\t', 0xD800, L'x'};

std::wstring textFrom(FuzzBytes& in)
{
    std::wstring text(in.next() % 48, L' ');
    for (wchar_t& c : text)
        c = Units[in.next() % 8];
    return text;
}

std::wstring windowText(HWND edit)
{
    // The extra unit is room for the terminator, which GetWindowTextW counts in the buffer size
    // but not in its result; the resize drops it again.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool isBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }

void checkEdit(HWND edit, bool multiLine)
{
    const std::wstring text = windowText(edit);
    const auto count = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    FuzzCheck(count >= 1 && (multiLine || count == 1));
    const auto first = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    FuzzCheck(first >= 0 && first < count);
    std::size_t covered = 0;
    for (LRESULT i = 0; i < count; ++i) {
        const auto start = SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
        FuzzCheck(start >= 0 && static_cast<std::size_t>(start) <= text.size());
        // What lies between two lines is nothing (a wrap) or one line break.
        const std::wstring gap = text.substr(covered, static_cast<std::size_t>(start) - covered);
        FuzzCheck(static_cast<std::size_t>(start) >= covered);
        FuzzCheck(gap.empty() || gap == L"\r\n" || gap == L"\r" || gap == L"\n");
        // The first line has to start at 0, and a second line may exist only in a multi-line edit.
        FuzzCheck(i == 0 ? gap.empty() : multiLine);
        const auto length = SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
        FuzzCheck(length >= 0 && static_cast<std::size_t>(start + length) <= text.size());
        // A single-line edit is left out because its one line spans the whole text, with any break
        // characters in it.
        for (LRESULT k = start; multiLine && k < start + length; ++k)
            FuzzCheck(!isBreak(text[static_cast<std::size_t>(k)]));
        FuzzCheck(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(start), 0) == i);
        covered = static_cast<std::size_t>(start + length);
    }
    // This also demands an empty last line after a final break: for "a\r\n" a missing second line
    // would leave covered at 1 instead of 3.
    FuzzCheck(covered == text.size());
    DWORD from = 0, to = 0;
    // Read through the pointers, because the message's return value has only 16 bits for each end
    // of the selection.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    FuzzCheck(from <= to && to <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    const unsigned bits = in.next();
    DWORD style = WS_CHILD | WS_VISIBLE;
    style |= (bits & 1) ? ES_MULTILINE : 0;
    style |= (bits & 2) ? ES_AUTOHSCROLL : 0;
    style |= (bits & 4) ? ES_READONLY : 0;
    style |= (bits & 8) ? WS_VSCROLL : 0;
    style |= (bits & 16) ? WS_BORDER : 0;
    style |= (bits & 32) ? ES_NOHIDESEL : 0;
    const bool multiLine = (style & ES_MULTILINE) != 0;
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", textFrom(in).c_str(), style, 0, 0, static_cast<int>(in.next()),
                                static_cast<int>(in.next()), parent, nullptr, nullptr, nullptr);
    FuzzCheck(edit != nullptr);
    auto signedByte = [&] { return static_cast<int>(static_cast<std::int8_t>(in.next())); };
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        switch (in.next() % 17) {
        case 0: SetWindowTextW(edit, textFrom(in).c_str()); break;
        case 1: SendMessageW(edit, WM_CHAR, in.next() % 4 == 0 ? VK_BACK : Units[in.next() % 8], 0); break;
        case 2: {
            const int start = signedByte();
            SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(start), signedByte());
            break;
        }
        case 3: SendMessageW(edit, WM_CLEAR, 0, 0); break;
        case 4: SendMessageW(edit, WM_COPY, 0, 0); break;
        case 5: SendMessageW(edit, in.next() % 2 ? WM_PASTE : WM_CUT, 0, 0); break;
        // The large factor tests scroll arithmetic near the limits of int without overflowing
        // here: -128 * 2^24 is exactly -2^31, and 127 * 2^24 is 2130706432.
        case 6: SendMessageW(edit, EM_LINESCROLL, 0, signedByte() * (in.next() % 2 ? 1 : 1 << 24)); break;
        case 7: SendMessageW(edit, WM_VSCROLL, MAKEWPARAM(static_cast<WORD>(in.next() % 9), in.next()), 0); break;
        case 8: SendMessageW(edit, EM_SCROLLCARET, 0, 0); break;
        case 9: {
            const auto x = static_cast<WORD>(signedByte() * 4), y = static_cast<WORD>(signedByte() * 4);
            // Points range from -512 to 508, so many lie outside the control. The answer must
            // still name a valid line and an index no greater than the text's size, and that
            // index, even at the end of the text, must have a position.
            const auto at = static_cast<std::uintptr_t>(SendMessageW(edit, EM_CHARFROMPOS, 0, MAKELPARAM(x, y)));
            FuzzCheck(LOWORD(at) <= windowText(edit).size());
            FuzzCheck(HIWORD(at) < SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
            const LRESULT pos = SendMessageW(edit, EM_POSFROMCHAR, LOWORD(at), 0);
            FuzzCheck(pos != -1);
            break;
        }
        case 10: SetWindowPos(edit, nullptr, 0, 0, static_cast<int>(in.next()), static_cast<int>(in.next()), SWP_NOMOVE); break;
        // Multiples of 40 are thirds of a wheel notch (WHEEL_DELTA is 120), so partial notches
        // have to be handled too.
        case 11: SendMessageW(edit, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(signedByte() * 40)), 0); break;
        case 12: SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(textFrom(in).c_str())); break;
        case 13: SendMessageW(edit, EM_SETREADONLY, in.next() % 2, 0); break;
        case 14: SetFocus(in.next() % 2 ? edit : parent); break;
        case 15: {
            // Chosen independently at each step, so a move or a release can arrive without a press
            // before it.
            static constexpr UINT Pointer[] = {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP};
            const auto x = static_cast<WORD>(signedByte() * 4), y = static_cast<WORD>(signedByte() * 4);
            SendMessageW(edit, Pointer[in.next() % 3], in.next() % 8, MAKELPARAM(x, y));
            break;
        }
        default:
            InvalidateRect(edit, nullptr, TRUE);
            UpdateWindow(edit);
            break;
        }
        checkEdit(edit, multiLine);
    }
    DestroyWindow(parent);
    // Text copied by this input would otherwise be pasted by a later one, and a failure could not
    // be repeated from its own bytes.
    KVTPlatform::ResetClipboard();
    return 0;
}
