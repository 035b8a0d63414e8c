#pragma once

// Byte streams of the object model: the sequential and seekable stream
// interfaces, a stream over bytes in memory, and a scripted one whose calls
// fail, fall short or report any size when a test asks.

#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;

constexpr HRESULT E_PENDING = KVTMakeHResult(0x8000000Au);
constexpr HRESULT STG_E_INVALIDFUNCTION = KVTMakeHResult(0x80030001u);
constexpr HRESULT STG_E_ACCESSDENIED = KVTMakeHResult(0x80030005u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = KVTMakeHResult(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = KVTMakeHResult(0x80030009u);
constexpr HRESULT STG_E_INVALIDFLAG = KVTMakeHResult(0x800300FFu);
constexpr HRESULT STG_E_REVERTED = KVTMakeHResult(0x80030102u);
constexpr HRESULT STG_E_MEDIUMFULL = KVTMakeHResult(0x80030070u);

struct STATSTG {
    LPOLESTR pwcsName; // CoTaskMemAlloc'd; null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    DWORD grfMode;
};

inline constexpr IID IID_ISequentialStream{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0, 0xAA, 0, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct ISequentialStream : IUnknown {
    static constexpr const IID& InterfaceId = IID_ISequentialStream;
    // S_FALSE when fewer bytes than asked were read (the end came first).
    virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    static constexpr const IID& InterfaceId = IID_IStream;
    // STG_E_INVALIDFUNCTION for an unknown origin or a place before the start.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT Stat(STATSTG* statistics, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** out) = 0;

protected:
    ~IStream() = default;
};

// Bytes in memory, copied in or (as a view) only referred to; a view
// refuses writes. One thread at a time; references on any.
class KVTMemoryStream : public KVTComObject<IStream> {
public:
    explicit KVTMemoryStream(std::string bytes = {});
    // The bytes must outlive the stream.
    KVTMemoryStream(const void* bytes, std::size_t count) noexcept;

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG* statistics, DWORD flags) override;
    // A new stream over a copy of the bytes, at the same place.
    HRESULT Clone(IStream** out) override;

    std::size_t size() const noexcept { return _view != nullptr ? _viewSize : _bytes.size(); }
    std::size_t position() const noexcept { return _position; }

protected:
    void* _extraInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_ISequentialStream) ? static_cast<ISequentialStream*>(this) : nullptr;
    }
    const char* _data() const noexcept { return _view != nullptr ? _view : _bytes.data(); }

private:
    std::string _bytes;
    const char* _view = nullptr;
    std::size_t _viewSize = 0;
    std::size_t _position = 0;
};

// A memory stream whose Read, Seek and Stat calls follow a script: each
// call of a kind takes the next step of its own list; with the list used
// up the memory stream answers.
class KVTScriptedStream : public KVTMemoryStream {
public:
    struct Step {
        // A failure is answered at once, nothing moved or read. S_FALSE on
        // a read delivers at most `limit` bytes (fewer than asked) and
        // answers S_FALSE; S_OK on a read delivers at most `limit` bytes.
        HRESULT result = S_OK;
        ULONG limit = 0xFFFFFFFFu;
    };

    using KVTMemoryStream::KVTMemoryStream;

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT Stat(STATSTG* statistics, DWORD flags) override;

    std::deque<Step> reads;
    std::deque<Step> seeks;
    std::deque<Step> stats;
    // The size Stat reports, when set (any size, true or not).
    bool reportsSize = false;
    ULONGLONG reportedSize = 0;
    // Every call, in order: "Read 16384", "Seek 2 -5", "Stat".
    std::vector<std::string> calls;
};
