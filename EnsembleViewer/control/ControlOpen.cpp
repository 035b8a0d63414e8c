// The road from a source to a loading document: the download of an
// internet URL into a temporary package, the page-cache setting each open
// reads again.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/RegistrySettings.h"

namespace {

constexpr ULONG CopyBlock = 1024;

template <class I>
KVTComPtr<I> QueryFrom(IUnknown* object) noexcept
{
    KVTComPtr<I> out;
    if (object != nullptr)
        object->QueryInterface(I::InterfaceId, out.outVoid());
    return out;
}

} // namespace

HRESULT COvEnsembleViewer::CopyStreamToTempFile(IUnknown* source, BSTR* path)
{
    if (path == nullptr)
        return E_POINTER;
    *path = nullptr;
    const KVTComPtr<IStream> stream = QueryFrom<IStream>(source);
    const KVTComPtr<IOvDownload> download = QueryFrom<IOvDownload>(source);
    if (!stream || !download)
        return S_OK;
    if (m_tempFileManager == nullptr)
        return E_FAIL;
    BSTR file = nullptr;
    KVTBstr prefix(TempFilePrefix);
    KVTBstr extension(L"kvt");
    HRESULT hr = m_tempFileManager->CreateTempFile(prefix, extension, &file);
    if (FAILED(hr)) {
        SysFreeString(file);
        return hr;
    }
    LONG count = 0;
    hr = download->AttachFile(file, &count);
    if (SUCCEEDED(hr)) {
        char buffer[CopyBlock];
        ULONG left = count > 0 ? static_cast<ULONG>(count) : 0;
        while (left > 0) {
            ULONG read = 0;
            hr = stream->Read(buffer, CopyBlock, &read);
            if (FAILED(hr))
                break;
            left = read;
        }
        const HRESULT finished = download->Finish();
        if (SUCCEEDED(hr))
            hr = finished;
    }
    if (FAILED(hr) || SysStringLen(file) == 0) {
        // A copy that is not handed out is deleted at once.
        m_tempFileManager->ReleaseTempFile(file);
        SysFreeString(file);
        return hr;
    }
    *path = file;
    return hr;
}

void COvEnsembleViewer::ReleaseDownloadedCopy(BSTR& copy) noexcept
{
    if (copy == nullptr)
        return;
    if (m_tempFileManager != nullptr)
        m_tempFileManager->ReleaseTempFile(copy);
    SysFreeString(copy);
    copy = nullptr;
}

void COvEnsembleViewer::ReadPageCacheSetting()
{
    m_pageCacheEnabled = true;
    OvRegistryKey settings;
    if (OpenSettingsKey(settings, nullptr) != ERROR_SUCCESS)
        return;
    DWORD disabled = 0;
    if (settings.QueryDWORDValue(L"Page Cache Disabled", disabled) == ERROR_SUCCESS)
        m_pageCacheEnabled = disabled == 0;
}

HRESULT COvEnsembleViewer::get_DocumentName(BSTR* name)
{
    if (name == nullptr)
        return E_INVALIDARG;
    if (m_document == nullptr)
        return S_FALSE;
    BSTR path = nullptr;
    const HRESULT hr = m_document->getPath(&path);
    if (FAILED(hr) || SysStringLen(path) == 0) {
        SysFreeString(path);
        return FAILED(hr) ? hr : E_FAIL;
    }
    *name = path;
    return S_OK;
}

HRESULT COvEnsembleViewer::put_DocumentName(BSTR name)
{
    auto* document = dynamic_cast<OvBaseDocumentImp*>(m_document);
    if (document == nullptr)
        return E_FAIL;
    return document->setPath(name != nullptr ? name : L"");
}
