/*
 * Keeps reported errors and warnings as owned records until they are displayed or cleared. The
 * adding methods take ownership of the detail even when they fail, so a reporter never frees it
 * afterwards. Display hands the texts to the callback and then empties both lists. One recursive
 * lock covers the lists, which lets Display call Clear while it still holds it.
 */
#include "EnsembleViewer/shell/errors/ErrorProcess.h"

#include "kvtcore/Exception.h"

#include <new>

#define KVT_SOURCE_UNIT L"EnsembleViewer/shell/errors/ErrorProcess"

namespace {

// A null text becomes an empty string, so a null result can only mean that memory ran out.
BSTR CopyErrorText(const wchar_t* text)
{
    BSTR copy = SysAllocString(text != nullptr ? text : L"");
    if (copy == nullptr)
        KVT_THROW(KVTMemoryException, L"Could not allocate WarningRecord object", "WarningRecord::WarningRecord");
    return copy;
}

} // namespace

ErrorRecord::~ErrorRecord()
{
    SysFreeString(_message);
    delete _detail;
}

WarningRecord::WarningRecord(const wchar_t* message, const wchar_t* caption, ErrorDetail* detail, BYTE flag)
    : _message(CopyErrorText(message)), _detail(nullptr), _flag(flag)
{
    try {
        // The destructor does not run for a constructor that throws, so the message copied before
        // must be freed here. The detail is stored last for the same reason: until then it is the
        // caller's.
        _caption = CopyErrorText(caption);
    } catch (...) {
        SysFreeString(_message);
        throw;
    }
    _detail = detail;
}

WarningRecord::~WarningRecord()
{
    delete _detail;
    SysFreeString(_caption);
    SysFreeString(_message);
}

ErrorProcess::~ErrorProcess()
{
    Clear();
}

void ErrorProcess::AddRecord(BSTR message, ErrorDetail* detail) noexcept
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    ErrorRecord* record = new (std::nothrow) ErrorRecord(message, detail);
    if (record == nullptr) {
        SysFreeString(message);
        delete detail;
        return;
    }
    try {
        // Once the record exists it owns both arguments, so deleting it after a failed insertion
        // frees them too.
        _errors.push_back(record);
    } catch (...) {
        delete record;
    }
}

void ErrorProcess::AddWarningRecord(const wchar_t* message, const wchar_t* caption, ErrorDetail* detail,
                                    BYTE flag) noexcept
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    WarningRecord* record = nullptr;
    try {
        record = new WarningRecord(message, caption, detail, flag);
        _warnings.push_back(record);
    } catch (...) {
        // A null record means its constructor failed and never took the detail; otherwise the
        // record's destructor frees it.
        if (record != nullptr)
            delete record;
        else
            delete detail;
    }
}

void ErrorProcess::Display(ErrorDisplayCallback* callback)
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (callback == nullptr)
        return;
    ErrorRecord* first = nullptr;
    for (ErrorRecord* record : _errors) {
        if (record != nullptr) {
            first = record;
            break;
        }
    }
    if (first != nullptr) {
        // This string must live until the callback returns, since text points into it.
        const KVTCore::KVTString detail = first->detail() != nullptr ? first->detail()->format() : KVTCore::KVTString();
        const wchar_t* text = detail;
        callback->DisplayError(first->message(), text != nullptr ? text : L"");
    } else {
        // A callback may report again: what it adds is not walked here.
        const std::size_t count = _warnings.size();
        // Walked by index, because a record added by the callback may move the vector's storage.
        // With two warnings and a third added meanwhile, two are shown and Clear drops the third.
        for (std::size_t i = 0; i < count; ++i) {
            if (WarningRecord* record = _warnings[i])
                callback->DisplayWarning(record->message(), record->caption());
        }
    }
    Clear();
}

void ErrorProcess::Clear() noexcept
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    for (ErrorRecord* record : _errors)
        delete record;
    _errors.clear();
    for (WarningRecord* record : _warnings)
        delete record;
    _warnings.clear();
}

std::size_t ErrorProcess::errorCount() const
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    return _errors.size();
}

std::size_t ErrorProcess::warningCount() const
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    return _warnings.size();
}
