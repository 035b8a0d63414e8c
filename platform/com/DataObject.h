#pragma once

// Data transfer: a format asked for, the storage medium that carries it,
// the data object that renders it, and the advise holder that tells sinks
// of changes. Enumerators are not carried (E_NOTIMPL), as for connection
// points.

#include "platform/com/Unknown.h"

using CLIPFORMAT = WORD;

constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 0x1;
constexpr DWORD TYMED_FILE = 0x2;
constexpr DWORD TYMED_ISTREAM = 0x4;
constexpr DWORD TYMED_ISTORAGE = 0x8;
constexpr DWORD TYMED_GDI = 0x10;
constexpr DWORD TYMED_MFPICT = 0x20;
constexpr DWORD TYMED_ENHMF = 0x40;

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr CLIPFORMAT CF_METAFILEPICT = 3;

constexpr HRESULT DV_E_FORMATETC = KVTMakeHResult(0x80040064u);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = KVTMakeHResult(0x80040003u);

struct FORMATETC {
    CLIPFORMAT cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

// What the medium holds is its tymed's; pUnkForRelease, when set, owns it.
struct STGMEDIUM {
    DWORD tymed;
    union {
        void* hMetaFilePict;
        void* hEnhMetaFile;
        void* hGlobal;
        OLECHAR* lpszFileName;
        IUnknown* pstm;
    };
    IUnknown* pUnkForRelease;
};

// Releases what the medium holds through its owner (pUnkForRelease), or
// the interface of a stream medium; leaves it TYMED_NULL.
void ReleaseStgMedium(STGMEDIUM* medium) noexcept;

inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IAdviseSink{0x0000010F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataAdviseHolder{0x00000110, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumFORMATETC{0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumSTATDATA{0x00000105, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IEnumFORMATETC : IUnknown {
    static constexpr const IID& InterfaceId = IID_IEnumFORMATETC;

protected:
    ~IEnumFORMATETC() = default;
};

struct IEnumSTATDATA : IUnknown {
    static constexpr const IID& InterfaceId = IID_IEnumSTATDATA;

protected:
    ~IEnumSTATDATA() = default;
};

struct IAdviseSink : IUnknown {
    static constexpr const IID& InterfaceId = IID_IAdviseSink;
    virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual void OnViewChange(DWORD aspect, LONG index) = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;

protected:
    ~IAdviseSink() = default;
};

struct IDataObject : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDataObject;
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** out) = 0;

protected:
    ~IDataObject() = default;
};

struct IDataAdviseHolder : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDataAdviseHolder;
    // Connections count from 1.
    virtual HRESULT Advise(IDataObject* data, FORMATETC* format, DWORD flags, IAdviseSink* sink,
                           DWORD* connection) = 0;
    // OLE_E_NOCONNECTION for an unknown connection.
    virtual HRESULT Unadvise(DWORD connection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** out) = 0;
    // Tells every sink, in the order of advising (no medium is rendered).
    virtual HRESULT SendOnDataChange(IDataObject* data, DWORD reserved, DWORD flags) = 0;

protected:
    ~IDataAdviseHolder() = default;
};

constexpr HRESULT OLE_E_NOCONNECTION = KVTMakeHResult(0x80040004u);

HRESULT CreateDataAdviseHolder(IDataAdviseHolder** out) noexcept;
