// Builds a one-sheet package around the bytes of a classic file, on paper sized from the user's
// locale, and deletes such packages again. The constructor settles the paper before any sheet is
// made; CreateFile assembles sheet, property and resource in memory and then has a package writer
// put them into a new temporary file. An exception anywhere on that path ends in one handler,
// which clears up through DeleteTemporaryPackage and returns null.
#define KVT_SOURCE_UNIT L"EnsembleViewer/documents/Q2dStreamPackager"

#include "EnsembleViewer/documents/Q2dStreamPackager.h"

#include "kvt/package/GraphicResource.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/Source.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "platform/kernel/Kernel.h"
#include "platform/locale/Locale.h"

#include <cwchar>
#include <memory>
#include <new>

using namespace KVTCore;

void DeleteTemporaryPackage(KVTTempFile* package) noexcept
{
    if (package == nullptr)
        return;
    // The file object is copied and the delete-on-close flag read first, since both come from the
    // package, which is gone by the time the file is removed.
    const KVTFile file = package->file();
    const bool named = !package->deleteOnClose();
    delete package;
    if (named && file.name().unitCount() != 0)
        KVTRemoveFile(file);
}

Q2dStreamPackager::Q2dStreamPackager()
{
    // After an early return, or for a paper code without a case below, the header's 8.5 by 11
    // inches stay.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version) || version.dwMajorVersion < 5)
        return;
    wchar_t code[4] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IPAPERSIZE, code, 4) == 0)
        return;
    switch (std::wcstol(code, nullptr, 10)) {
    case 1: _inches = true, _width = 8.5, _height = 11.0; break;
    case 5: _inches = true, _width = 8.5, _height = 14.0; break;
    case 8: _inches = false, _width = 297.0, _height = 420.0; break;
    case 9: _inches = false, _width = 210.0, _height = 297.0; break;
    default: break;
    }
}

KVTTempFile* Q2dStreamPackager::CreateFile(KVTFileInputStream* stream, const KVTString& name)
{
    if (stream == nullptr)
        return nullptr;
    // Declared outside the try so that the handler can reach it; still null when the failure came
    // before Create, which DeleteTemporaryPackage accepts.
    KVTTempFile* package = nullptr;
    try {
        const KVTToolkit::KVTSource source;
        const KVTToolkit::KVTPaper paper(_width, _height,
                                         _inches ? KVTToolkit::KVTPaper::Inches : KVTToolkit::KVTPaper::Millimetres,
                                         0xFFFFFF, nullptr, false);
        std::unique_ptr<KVTToolkit::KVTLaminaSection> sheet(
            new KVTToolkit::KVTLaminaSection(name, name, 1.0, source, 0xFFFFFF, &paper));
        sheet->addProperty(new KVTToolkit::KVTProperty(KVTString(L"_From_Classic"), KVTString(L"true"),
                                                       KVTString(L"hidden"), KVTString(), KVTString()),
                           true);
        auto* graphic = new (std::nothrow) KVTToolkit::KVTGraphicResource(
            name, KVTString(L"2d streaming graphics"), KVTString(L"application/x-q2d"), KVTString(L"Orvane, Inc."),
            KVTString(), KVTString(), KVTString());
        if (graphic == nullptr)
            KVT_THROW(KVTMemoryException, L"Failed to allocate resource", "Q2dStreamPackager::CreateFileW");
        // The stream stays the caller's: the resource reads it through a
        // view that does not delete it.
        struct Borrowed : KVTInputStream {
            explicit Borrowed(KVTInputStream& from) : source(from) {}
            std::size_t available() override { return source.available(); }
            std::size_t read(void* buffer, std::size_t bytes) override { return source.read(buffer, bytes); }
            long seek(int origin, long offset) override { return source.seek(origin, offset); }
            KVTInputStream& source;
        };
        // Guards the resource until the sheet has taken it; the release after addResource keeps it
        // from being deleted here as well.
        std::unique_ptr<KVTToolkit::KVTGraphicResource> resource(graphic);
        // The view holds a plain reference, so the caller's stream must stay alive until write has
        // returned.
        resource->setInputStream(new Borrowed(*stream), 0);
        sheet->addResource(resource.get(), true, true, true, nullptr);
        resource.release();

        package = KVTTempFile::Create(KVTString(TempPrefix), false);
        // Local to the try block, so the writer is destroyed before the handler deletes the file
        // it was writing.
        KVTToolkit::KVTPackageWriter writer(package->file(), KVTString(), nullptr);
        writer.addSection(sheet.get(), nullptr);
        sheet.release();
        writer.write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), 9);
    } catch (...) {
        // A package that was not written whole is not handed out.
        DeleteTemporaryPackage(package);
        return nullptr;
    }
    return package;
}
