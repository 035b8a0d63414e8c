#pragma once

// The collector of a load's errors and warnings: records are added on any
// thread (the loading thread, the user-interface thread) and shown later,
// on the user-interface thread, through the control's display callback.

#include "EnsembleViewer/shell/ModuleMessages.h"
#include "platform/com/Bstr.h"

#include <cstddef>
#include <mutex>
#include <vector>

// What shows a collected record: the control's dialogs.
class ErrorDisplayCallback {
public:
    virtual ~ErrorDisplayCallback() = default;
    virtual void DisplayError(const wchar_t* message, const wchar_t* detail) = 0;
    virtual void DisplayWarning(const wchar_t* message, const wchar_t* caption) = 0;
};

// One reported error; owns its message and detail.
class ErrorRecord {
public:
    ErrorRecord(BSTR message, ErrorDetail* detail) noexcept : _message(message), _detail(detail) {}
    ErrorRecord(const ErrorRecord&) = delete;
    ErrorRecord& operator=(const ErrorRecord&) = delete;
    ~ErrorRecord();

    const wchar_t* message() const noexcept { return _message != nullptr ? _message : L""; }
    const ErrorDetail* detail() const noexcept { return _detail; }

private:
    BSTR _message;
    ErrorDetail* _detail;
};

// One reported warning: copies of its texts, its detail (owned) and the
// reporter's flag.
class WarningRecord {
public:
    // Throws KVTMemoryException when a text cannot be copied; the detail
    // then stays the caller's.
    WarningRecord(const wchar_t* message, const wchar_t* caption, ErrorDetail* detail, BYTE flag);
    WarningRecord(const WarningRecord&) = delete;
    WarningRecord& operator=(const WarningRecord&) = delete;
    ~WarningRecord();

    const wchar_t* message() const noexcept { return _message != nullptr ? _message : L""; }
    const wchar_t* caption() const noexcept { return _caption != nullptr ? _caption : L""; }
    const ErrorDetail* detail() const noexcept { return _detail; }
    BYTE flag() const noexcept { return _flag; }

private:
    BSTR _message = nullptr;
    BSTR _caption = nullptr;
    ErrorDetail* _detail;
    BYTE _flag;
};

// Both lists under one re-entrant lock, which is also held while the
// callback shows a record (a callback may report again).
class ErrorProcess {
public:
    ErrorProcess() = default;
    ErrorProcess(const ErrorProcess&) = delete;
    ErrorProcess& operator=(const ErrorProcess&) = delete;
    ~ErrorProcess();

    // Takes over the message and the detail; a record that cannot be made is
    // dropped with them.
    void AddRecord(BSTR message, ErrorDetail* detail) noexcept;
    // Copies the texts, takes over the detail; dropped as above.
    void AddWarningRecord(const wchar_t* message, const wchar_t* caption, ErrorDetail* detail, BYTE flag) noexcept;
    // The first error only (with its detail's text), else every warning in
    // order; then both lists are emptied. A callback that throws ends the
    // showing and leaves the records in place.
    void Display(ErrorDisplayCallback* callback);
    void Clear() noexcept;

    std::size_t errorCount() const;
    std::size_t warningCount() const;

private:
    mutable std::recursive_mutex _lock;
    std::vector<WarningRecord*> _warnings;
    std::vector<ErrorRecord*> _errors;
};
