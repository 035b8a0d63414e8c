/*
 * Declares the abstract interfaces between a client and its raster format codecs. A codec reports
 * its abilities, tests a file's content and hands out reader and writer objects; a client can pass
 * in a locator for related files, and stream access is a separate base. Files, sizes and strings
 * travel by reference, and many answers come back through out parameters.
 */
#pragma once

#include "tegula/Geometry.h"
#include "tegula/StringBuffer.h"

#include <cstdint>

namespace Tegula {

// Declarations suffice here, as these types appear only behind pointers and references.
class DataModel;
class ImageFormatCodec;
class ReadImageFileInterface;
class WriteImageFileInterface;
class DataStreamInterface;

// Answers of a codec's content test.
enum IdentifyResult : int {
    // Success is 0, so a result must be compared with Readable and not tested as a boolean.
    Readable = 0,
    UnsupportedVariant = 1,
    NotRecognised = 2,
    Damaged = 3,
};

// Separate bits that can be combined: 0x11 means both reading and writing.
enum CodecCapability : int { CodecCanRead = 0x01, CodecCanWrite = 0x10 };

// The client's optional finder of side files and referenced images.
class SideFileLocator {
public:
    virtual ~SideFileLocator() = default;
    virtual bool locateSideFile(const ImageFormatCodec* codec, const FileSpecifier& image,
                                const StringBuffer& extension, FileSpecifier& out) = 0;
    virtual bool locateImage(const ImageFormatCodec* codec, const FileSpecifier& file,
                             const FileSpecifier& referenced, FileSpecifier& out) = 0;
};

class FormatCodecApiVersionInterface {
public:
    virtual ~FormatCodecApiVersionInterface() = default;
    virtual int major() const = 0;
    virtual int minor() const = 0;
};

// One stateless object per raster format.
class ImageFormatCodec {
public:
    virtual ~ImageFormatCodec() = default;
    virtual int version(int& major, int& minor, int& build) const = 0;
    virtual void apiVersion(int& major, int& minor) const = 0;
    virtual int capabilities() const = 0;
    virtual bool canWrite(const FileSpecifier& file) const = 0;
    virtual bool identifiesLate() const = 0;
    virtual bool auxiliaryQueryA() const = 0;
    virtual bool auxiliaryQueryB() const = 0;
    virtual bool acceptsSource(int sourceKind) const = 0;
    virtual bool supportsProperty(int propertyId, const StringBuffer* name) const = 0;
    virtual int extensionCount() const = 0;
    virtual bool extension(int index, StringBuffer& out) const = 0;
    virtual bool formatName(StringBuffer& out) const = 0;
    virtual bool formatDescription(StringBuffer& out) const = 0;
    virtual void noticeText(StringBuffer& out) const = 0;
    virtual int identify(const FileSpecifier& file, SideFileLocator* locator) const = 0;
    virtual bool canEncode(const DataModel& model, Size size) const = 0;
    virtual ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const = 0;
    // Both overloads are pure, so a concrete codec has to define each of them.
    virtual ReadImageFileInterface* openReader(const FileSpecifier& file) const = 0;
    virtual WriteImageFileInterface* createWriter() const = 0;
    virtual ReadImageFileInterface* reopenReader(const ReadImageFileInterface& other) const = 0;
};

// Second base of the codecs that read and write byte streams.
class ImageFormatCodecStreamingInterface {
public:
    virtual ~ImageFormatCodecStreamingInterface() = default;
    virtual ReadImageFileInterface* openStreamReader(DataStreamInterface* stream) const = 0;
    virtual WriteImageFileInterface* createStreamWriter(DataStreamInterface* stream) const = 0;
};

} // namespace Tegula
