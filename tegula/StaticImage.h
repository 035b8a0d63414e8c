#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/Image.h"
#include "tegula/PixelWorkers.h"
#include "tegula/RunTime.h"

#include <cstdint>

namespace Tegula {

// A DataBuffer over memory it does not own; it never frees it.
class StaticBuffer : public DataBuffer {
public:
    StaticBuffer(unsigned char* bytes, std::int32_t size) noexcept : _bytes(bytes), _size(size) {}
    ~StaticBuffer() override { _bytes = nullptr, _size = 0; }

    std::int32_t size() const noexcept override { return _size; }
    unsigned char* data() noexcept override { return _bytes; }
    const unsigned char* data() const noexcept override { return _bytes; }
    // Memory it does not own cannot be resized or refilled.
    unsigned char* resize(std::int32_t) noexcept override { return nullptr; }
    DataBuffer& assign(const DataBuffer&) noexcept override { return *this; }
    // Moves on by a number of bytes (the next row of an image).
    void advance(std::int64_t bytes) noexcept { _bytes += bytes; }

private:
    unsigned char* _bytes;
    std::int32_t _size;
};

// An image in one buffer of its creator's: row y starts at buffer + y x row
// stride. The whole image is one tile; it takes no reactors.
class StaticImage : public ImageImp {
public:
    StaticImage() = default;
    StaticImage(const StaticImage&) = delete;
    StaticImage& operator=(const StaticImage&) = delete;
    ~StaticImage() override;

    ImageRep* construct(FileReadDescriptor&, int) override { return nullptr; }
    ImageRep* construct(RowProviderInterface* source, int orientation, int tileClass) override;
    // Throws ImageConstructionException "TiledImage::construct": 7 no buffer,
    // 2 an empty size, 6 a stride too short for a row, 5 a buffer too small.
    ImageRep* construct(void* buffer, std::int64_t bufferBytes, std::int32_t rowStride, Size size,
                        const DataModel& model) override;
    ImageRep* construct(Size, const DataModel&, ImagePixel, int) override { return nullptr; }
    ImageRep* construct(ImageRep&) override { return nullptr; }
    bool sharesStorageWith(const ImageRep& other) const override;
    const Size& size() const override { return _size; }
    std::int32_t tileCount(std::int32_t& tileRows, std::int32_t& tileColumns) const override;
    Size tileSize() const override { return _size; }
    const DataModel* dataModel() const override { return _model; }
    FileReadDescriptor* fileDescriptor() const override { return nullptr; }
    const ImagePixel& clearColor() const override { return _clearColor; }
    void setClearColor(ImagePixel pixel) override;
    bool isConstructed() const override { return _buffer != nullptr; }
    bool isModified() const override { return false; }
    bool isStaticBuffer() const override { return true; }
    void setDataModel(const DataModel& model) override;
    ImageContextRep* createContext(int access, Size size, Offset origin, int option) override;
    RowProviderInterface* read(Offset origin, Size size, int orientation) override;
    RowProviderInterface* read(Offset origin, Size size) override { return read(origin, size, 4); }
    void clear() override;
    void paste(RowProviderInterface* source, Offset origin, bool useKey) override;
    void blend(RowProviderInterface* source, Offset origin, int weight, bool useKey) override;
    void addReactor(ImageReactorInterface* reactor) override;
    void removeReactor(ImageReactorInterface* reactor) override;
    bool disableTileLocking(bool) override { return false; }
    void* owner() const override { return _owner; }
    void setOwner(void* owner) override { _owner = owner; }
    void releaseContext(std::int32_t identifier) override;
    void pasteTransposed(RowProviderInterface* source, Offset origin) override { pasteColumns(source, origin); }
    // Source row r becomes image column origin.x + r, from its last pixel at
    // row origin.y downwards.
    void pasteColumns(RowProviderInterface* source, Offset origin);

    unsigned char* buffer() const noexcept { return _buffer; }
    std::int32_t rowStride() const noexcept { return _rowStride; }
    std::int32_t contextCount() noexcept;

private:
    enum class Operation { Paste, Blend, Columns };
    // The source in the image's model, or a throw with the operation's
    // message (the source deleted); null sources are refused the same way.
    RowProviderInterface* _prepare(RowProviderInterface* source, Offset origin, Operation operation);
    void _copyRows(RowProviderInterface* source, Offset origin, PixelCopier& copier, bool everyRow);

    unsigned char* _buffer = nullptr;
    Size _size;
    ImagePixel _clearColor{0};
    DataModel* _model = nullptr;
    std::int32_t _rowStride = 0;
    void* _owner = nullptr;
    IdList _contexts{0x7FFFFFFF};
};

} // namespace Tegula
