/*
 * Builds the text in one pass over the format, so placeholders inside an argument stay unexpanded.
 */
#include "EnsembleViewer/shell/ResourceFormat.h"

std::wstring OvFormatResourceString(const std::wstring& format, const std::wstring& first, const std::wstring& second)
{
    std::wstring out;
    out.reserve(format.size() + first.size() + second.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A last "%" is copied as it is; "%%1" with first "a" gives "%a".
        if (format[i] == L'%' && i + 1 < format.size()) {
            const wchar_t next = format[i + 1];
            if (next == L's' || next == L'1' || next == L'2') {
                out += next == L'2' ? second : first;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}
