#pragma once

// Wraps a classic 2D stream (or a package older than the loaders read) into
// a new one-sheet package whose only graphic resource is the classic
// file's bytes.

#include "kvtcore/String.h"

namespace KVTCore {
class KVTFileInputStream;
class KVTTempFile;
} // namespace KVTCore

class Q2dStreamPackager {
public:
    // The sheet's paper: the user's locale's paper size, else letter.
    Q2dStreamPackager();

    // A new temporary package holding the stream's bytes as the sheet
    // `name`, or null (no stream, or the package could not be written:
    // nothing is left behind then). The file keeps its name until the
    // caller deletes it with DeleteTemporaryPackage.
    KVTCore::KVTTempFile* CreateFile(KVTCore::KVTFileInputStream* stream, const KVTCore::KVTString& name);

    bool inches() const noexcept { return _inches; }
    double width() const noexcept { return _width; }
    double height() const noexcept { return _height; }

    // The prefix of the temporary packages.
    static constexpr const wchar_t* TempPrefix = L"OVV";

private:
    bool _inches = true;
    double _width = 8.5;
    double _height = 11.0;
};

// Deletes a temporary package and, when it kept its name, the file.
void DeleteTemporaryPackage(KVTCore::KVTTempFile* package) noexcept;
