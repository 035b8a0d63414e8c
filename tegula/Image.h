#pragma once

#include "tegula/DataModel.h"
#include "tegula/Geometry.h"
#include "tegula/TileEntry.h"

#include <cstdint>

namespace Tegula {

class FileReadDescriptor;
class ImageContextRep;
class RowProviderInterface;

// Told which tiles an image stored anew.
class ImageReactorInterface {
public:
    virtual ~ImageReactorInterface() = default;
    virtual void tileModified(int tileRow, int tileColumn) { (void)tileRow, (void)tileColumn; }
};

// An image representation: tiled (pages of a paging system) or static (one
// caller's buffer). Region arguments are checked against the image; sources
// handed to a construction, paste or blend belong to the image from then on,
// also when it refuses them.
class ImageRep {
public:
    virtual ~ImageRep() = default;
    // A construction answers the image, or null for a form the image does
    // not support.
    virtual ImageRep* construct(FileReadDescriptor& file, int tileClass) = 0;
    virtual ImageRep* construct(RowProviderInterface* source, int orientation, int tileClass) = 0;
    virtual ImageRep* construct(void* buffer, std::int64_t bufferBytes, std::int32_t rowStride, Size size,
                                const DataModel& model) = 0;
    virtual ImageRep* construct(Size size, const DataModel& model, ImagePixel clearColor, int tileClass) = 0;
    virtual ImageRep* construct(ImageRep& other) = 0;
    virtual bool sharesStorageWith(const ImageRep& other) const = 0;
    virtual const Size& size() const = 0;
    virtual std::int32_t tileCount(std::int32_t& tileRows, std::int32_t& tileColumns) const = 0;
    virtual Size tileSize() const = 0;
    // Null until constructed.
    virtual const DataModel* dataModel() const = 0;
    virtual FileReadDescriptor* fileDescriptor() const = 0;
    virtual const ImagePixel& clearColor() const = 0;
    virtual void setClearColor(ImagePixel pixel) = 0;
    virtual bool isConstructed() const = 0;
    virtual bool isModified() const = 0;
    virtual bool isStaticBuffer() const = 0;
    virtual void setDataModel(const DataModel& model) = 0;
    // access 1 writes; option: tile copies a read-only context keeps.
    virtual ImageContextRep* createContext(int access, Size size, Offset origin, int option) = 0;
    // Orientations 0 to 3 deliver the region's columns as rows, 4 the region
    // as stored; the caller owns the provider.
    virtual RowProviderInterface* read(Offset origin, Size size, int orientation) = 0;
    virtual RowProviderInterface* read(Offset origin, Size size) = 0;
    virtual void clear() = 0;
    virtual void paste(RowProviderInterface* source, Offset origin, bool transparent) = 0;
    virtual void blend(RowProviderInterface* source, Offset origin, int opacity, bool transparent) = 0;
    virtual void addReactor(ImageReactorInterface* reactor) = 0;
    virtual void removeReactor(ImageReactorInterface* reactor) = 0;
    virtual bool disableTileLocking(bool flag) = 0;
};

class ImageImp : public ImageRep {
public:
    virtual void* owner() const = 0;
    virtual void setOwner(void* owner) = 0;
    virtual void releaseContext(std::int32_t identifier) = 0;
    // Source row r becomes image column r, its last pixel at the top.
    virtual void pasteTransposed(RowProviderInterface* source, Offset origin) = 0;
};

// The row provider reading a region of an image in orientation 0 to 7 (null
// for another orientation or when it cannot be made).
RowProviderInterface* createRowReader(ImageRep& image, Offset origin, Size size, int orientation);

// Whether pixels of the model can be transparent: 32-bit RGB, or a grey level
// or palette entry of alpha 0.
bool hasTransparency(const DataModel& model);

// The checks of setDataModel (same data type, else ImageException code 1)
// and setClearColor (the model's pixel type, else code 4), with the
// operation's message.
void replaceDataModel(DataModel*& current, const DataModel& model, const char* message);
void replaceClearColor(ImagePixel& current, const DataModel* model, ImagePixel pixel, const char* message);

// Both corners of the region (origin, origin + size - 1) lie inside an image
// of the given size: the rule of contexts and reads, under which an empty
// region at (5, 5) is inside and one at (0, 0) is not.
bool cornersInside(Offset origin, Size size, Size image) noexcept;
// A source of the given size written at origin stays inside the image.
bool fitsInside(Offset origin, Size size, Size image) noexcept;

} // namespace Tegula
