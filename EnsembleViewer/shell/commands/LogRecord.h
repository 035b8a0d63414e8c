#pragma once

// The control's log record: where log lines go and the path they are
// appended to.

#include <string>

struct OvLogRecord {
    void* stream = nullptr;
    std::wstring path;
};

// Sets the log path to the whole text (no length limit); false for null.
inline bool copyWideNameField(const wchar_t* source, OvLogRecord* record)
{
    if (source == nullptr || record == nullptr)
        return false;
    record->path = source;
    return true;
}
