#pragma once

#include "tegula/CodecInterface.h"
#include "tegula/CodecProperties.h"
#include "tegula/DataModel.h"

#include <cstdint>

namespace Tegula {

// A correlation kept in a side file beside its image.
class FormatCodecExternalCorrelation : public FormatCodecCorrelation {
public:
    virtual void getSideFile(FileSpecifier& out) const = 0;
    virtual void getSideFileFolder(FileSpecifier& out) const = 0;
    virtual void getSideFileName(StringBuffer& out) const = 0;
    virtual void getSideFileExtension(StringBuffer& out) const = 0;
    virtual void setSideFileName(const StringBuffer& name) = 0;
    virtual void setSideFileFolder(const FileSpecifier& folder) = 0;
    virtual void readSideFile() = 0;
    virtual void writeSideFile() = 0;
    virtual void setQuarterTurnMode(int mode) = 0;
    virtual void setImageSize(int rows, int columns) = 0;
    virtual void setBitsPerPixel(int bits) = 0;
    virtual void composeSideFilePath() = 0;
    virtual void splitSideFilePath() = 0;
};

class FormatCodecExternalCorrelationBase : public FormatCodecExternalCorrelation {
public:
    void getSideFile(FileSpecifier& out) const override { out = _sideFile; }
    void getSideFileFolder(FileSpecifier& out) const override { out = _folder; }
    void getSideFileName(StringBuffer& out) const override { out = _sideName; }
    void getSideFileExtension(StringBuffer& out) const override { out = _sideExtension; }
    void setSideFileName(const StringBuffer& name) override;
    void setSideFileFolder(const FileSpecifier& folder) override;
    void readSideFile() override {}
    void writeSideFile() override {}
    void setQuarterTurnMode(int mode) override { _quarterTurnMode = mode; }
    void setImageSize(int rows, int columns) override { _rows = rows, _columns = columns; }
    void setBitsPerPixel(int bits) override { _bits = bits; }
    void composeSideFilePath() override;
    void splitSideFilePath() override;

protected:
    FormatCodecExternalCorrelationBase(int nameText, int descriptionText);
    // The side file's path as the system opens it (empty when there is none).
    std::string sideFilePath() const;
    void setSideFilePath(const std::string& utf8Path);

    FileSpecifier _sideFile;
    FileSpecifier _folder;
    StringBuffer _sideName;
    StringBuffer _sideExtension;
    std::int32_t _quarterTurnMode = 0;
    std::int32_t _rows = 0;
    std::int32_t _columns = 0;
    std::int32_t _bits = 0;
    const ImageFormatCodec* _codec = nullptr;
    SideFileLocator* _locator = nullptr;
};

// A correlation that a client makes writable by giving it any value.
class FormatCodecWritableCorrelation : public FormatCodecExternalCorrelationBase {
public:
    void setInsertionPoint(const double in[3]) override;
    void setScale(const Vector2d& value) override;
    void setRotation(const double& value) override;
    void setPixelSize(const Vector2d& value) override;
    void setUnits(int value) override;

protected:
    using FormatCodecExternalCorrelationBase::FormatCodecExternalCorrelationBase;
};

// Six numbers one a line, beside the image (map.tif: map.tfw, then map.tiw).
class FormatCodecWorldCorrelation : public FormatCodecWritableCorrelation {
public:
    FormatCodecWorldCorrelation(const ImageFormatCodec* codec, const FileSpecifier& image, SideFileLocator* locator);
    explicit FormatCodecWorldCorrelation(const FileSpecifier& image);
    FormatCodecPropertyInterface* clone() const override;
    void readSideFile() override;
    void writeSideFile() override;
};

// The binary ".res" file: record types 1 and 2, with one colour.
class FormatCodecResourceCorrelation : public FormatCodecWritableCorrelation {
public:
    FormatCodecResourceCorrelation(const ImageFormatCodec* codec, const FileSpecifier& image,
                                   SideFileLocator* locator);
    explicit FormatCodecResourceCorrelation(const FileSpecifier& image);
    FormatCodecPropertyInterface* clone() const override;
    void readSideFile() override;
    void writeSideFile() override;
    virtual bool getColor(ImagePixel& out) const;
    virtual bool setColor(const ImagePixel& colour);

private:
    void _applyRecord(const unsigned char* record);
    ImagePixel _colour{0};
};

// The control-point ".tab" file: image pixels and their world positions.
class FormatCodecTabCorrelation : public FormatCodecExternalCorrelationBase {
public:
    FormatCodecTabCorrelation(const ImageFormatCodec* codec, const FileSpecifier& image, SideFileLocator* locator);
    FormatCodecPropertyInterface* clone() const override;
    void readSideFile() override;
};

// The side-file correlations of an image: world, resource and control point
// when reading (mode 0); world and resource when writing.
class CorrelationPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    CorrelationPropertySetIterator(int mode, const ImageFormatCodec* codec, const FileSpecifier& file,
                                   SideFileLocator* locator);
};

// The read-mode correlations of an image, or null when it has none.
CorrelationPropertySetIterator* readCorrelations(const ImageFormatCodec* codec, const FileSpecifier& file,
                                                 SideFileLocator* locator);
// Copies of the members of `from` that are correlations and valid, added to `to`.
void addValidCorrelations(FormatCodecPropertySetIterator* from, FormatCodecPropertySetIterator& to);
// A copy of the first valid correlation of the set, or null.
FormatCodecPropertyInterface* firstValidCorrelation(FormatCodecPropertySetIterator* from);

// Record scramble of resource files: the bytes move forward cyclically by
// 13 positions, then each byte's bits rotate right by 3; reading undoes it.
void scrambleRecord(unsigned char* record, int length);
void unscrambleRecord(unsigned char* record, int length);
// Reverses the fields of a record of the given kind (layouts by kind).
void convertRecordByteOrder(unsigned char* record, int length, int kind);

} // namespace Tegula
