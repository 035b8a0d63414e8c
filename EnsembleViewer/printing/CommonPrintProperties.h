#pragma once

// The print settings: what to print, how to scale and place it, the paper,
// the printer, copies, the section range and the HP Instant Printing
// choices. The print manager owns one record, the dialogs work on copies,
// and the sibling presenters read the fields by name. Twelve of the
// fields persist under the "Printing" key.

#include "platform/com/Unknown.h"
#include "platform/gdi/Gdi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class OvRegistryKey;

// A printer context shared by a record and its copies: the last holder
// deletes it (DeleteDC), so no copy deletes a context another one deleted.
class OvSharedPrinterDC {
public:
    OvSharedPrinterDC() noexcept = default;
    // Takes the context over (null: none).
    OvSharedPrinterDC(HDC dc);
    OvSharedPrinterDC& operator=(HDC dc);
    OvSharedPrinterDC(const OvSharedPrinterDC&) noexcept = default;
    OvSharedPrinterDC& operator=(const OvSharedPrinterDC&) noexcept = default;
    HDC get() const noexcept { return _holder ? _holder->dc : nullptr; }
    operator HDC() const noexcept { return get(); }
    // Lets go of this holder's reference without deleting for the others.
    void reset() noexcept { _holder.reset(); }
    long holders() const noexcept { return _holder.use_count(); }

private:
    struct Holder {
        explicit Holder(HDC d) : dc(d) {}
        ~Holder();
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        HDC dc;
    };
    std::shared_ptr<Holder> _holder;
};

// An owned wide text that may be absent (absent and "" differ).
using OvOwnedText = std::optional<std::wstring>;

class CommonPrintProperties {
public:
    CommonPrintProperties() = default;
    CommonPrintProperties(const CommonPrintProperties& other) { CopyFrom(other); }
    CommonPrintProperties& operator=(const CommonPrintProperties& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    virtual ~CommonPrintProperties();

    virtual bool Equals(const CommonPrintProperties& other) const { return IsEqual(other); }
    virtual bool IsEqual(const CommonPrintProperties& other) const;
    virtual void CopyFrom(const CommonPrintProperties& other);
    virtual void ApplyDefaultsOnce();
    virtual bool DefaultsApplied() const { return defaultsApplied; }
    virtual bool IsLoaded() const { return loaded; }
    // Writes nothing (false) before the defaults were applied.
    virtual bool Save(OvRegistryKey& key);
    // Reads nothing (true) once loaded or once the defaults were applied.
    virtual bool Load(OvRegistryKey& key);
    // null: none. Throws E_OUTOFMEMORY (an HRESULT) when the copy cannot be had.
    void SetHPIPDevice(const wchar_t* device);

    std::int32_t reserved = 0; // never read or written here
    std::int32_t printScale = 100;
    std::int32_t zoomFactor = 100;
    std::int32_t printHow = 0;
    std::int32_t printWhat = 0;
    std::int32_t printColor = 0;
    std::int32_t fitToPaper = 1;
    std::int16_t paperSizeId = -1;
    std::int32_t paperWidth = -1;
    std::int32_t paperHeight = -1;
    std::int32_t orientation = 0;
    std::int16_t customPaperLength = 2794;
    std::int16_t customPaperWidth = 2159;
    OvSharedPrinterDC printerDC;
    std::int16_t copies = 1;
    std::int32_t showPreview = 0;
    std::int32_t printToFile = 0;
    OvOwnedText printerName;
    OvOwnedText outputFile;
    std::int32_t printRange = 1;
    wchar_t printRangeText[256] = {};
    std::int32_t reverseOrder = 0;
    std::int32_t collate = 0;
    std::int32_t useKVTPaperSize = 0;
    std::int32_t useHPIP = 0;
    std::int32_t HPIPMediaID = -1;
    std::int32_t HPIPExcludeCorpus = 1;
    void* hpipJob = nullptr; // not owned
    OvOwnedText HPIPDevice;
    std::int32_t pplsvpPlacementModifier = 4;
    double scaleFactor = 1.0;
    std::int32_t fitToPage = 1;
    IUnknown* attachedObject = nullptr; // one reference held
    OvOwnedText paperName;
    bool defaultsApplied = false;
    bool loaded = false;
};

// Copies a text, turning an allocation failure into E_OUTOFMEMORY thrown
// as an HRESULT, as every allocation of the print path does.
OvOwnedText OvCopyText(const wchar_t* text);
OvOwnedText OvCopyText(const OvOwnedText& text);
