#pragma once

#include "tegula/Geometry.h"
#include "tegula/StringBuffer.h"

namespace Tegula {

class DataModel;
class DataStreamInterface;
class FormatCodecPropertyInterface;
class FormatCodecPropertySetIterator;
class ImageFormatCodec;
class ReadImageFileFrameInterface;
class ReadImageFileInterface;
class RowProviderInterface;
class SideFileLocator;

class FileReadDescriptorRep {
public:
    virtual ~FileReadDescriptorRep() = default;
};

// An image file opened through the codec that recognises it; file and frame
// are opened lazily and may be closed and opened again.
class FileReadDescriptorImp : public FileReadDescriptorRep {
public:
    FileReadDescriptorImp() noexcept = default;
    FileReadDescriptorImp(const FileReadDescriptorImp&) = delete;
    FileReadDescriptorImp& operator=(const FileReadDescriptorImp&) = delete;
    ~FileReadDescriptorImp() override;

    virtual void copyFrom(const FileReadDescriptorRep& other);
    virtual void construct(const FileSpecifier& file, SideFileLocator* context);
    virtual void construct(const FileSpecifier& file, ImageFormatCodec* codec, SideFileLocator* context);
    virtual void open();
    virtual void close();
    virtual void fileSpecifier(FileSpecifier& out) const;
    virtual void size(Size& out);
    virtual int orientation();
    virtual void orientedSize(Size& out);
    virtual const DataModel* dataModel();
    virtual ImageFormatCodec* codec() const { return _codec; }
    virtual bool isOpen() const;
    virtual int frameIndex() const { return _frameIndex; }
    virtual bool openFrame(int index);
    virtual int accessKind();
    virtual FormatCodecPropertySetIterator* properties();
    virtual FormatCodecPropertyInterface* getProperty(StringBuffer name);
    virtual FormatCodecPropertyInterface* getProperty(int kind);
    virtual RowProviderInterface* rowProvider();
    virtual int frameCount();
    // The rows converted to `model` by the colour models' rule; null when
    // they do not convert.
    RowProviderInterface* rowProvider(const DataModel& model);
    // The rows at the frame's size times `scale` (each side truncated, at
    // least 1): nearest-neighbour for resampling 0, else through the
    // resampling chain with that kernel, with or without its nearest-
    // neighbour pre-scale (the viewer's fast path). Null when the rows
    // cannot be scaled so, or the scaled image would pass the image limit;
    // nothing is left over then.
    RowProviderInterface* scaledRowProvider(double scale, int resampling, bool preScale = true);
    // The sides of `own` times `scale` as scaledRowProvider takes them (not
    // bounded, so a caller can tell what was asked).
    static void scaledSize(Size own, double scale, double& width, double& height) noexcept;

    ReadImageFileFrameInterface* frame();
    // True once rows of the open frame found its data ending early.
    bool dataEndedEarly() const;
    // Rows with the alpha the frame leaves out by default (grey with alpha
    // as RGBA), kept across closing and opening: true when the frame
    // delivers them, its model rebuilt.
    bool deliverAlpha();
    // The same with a grey colour key as alpha (see the frame's).
    bool deliverKeyAlpha();
    bool supports(int capability);
    // The region's rows; null unless the frame reads regions again.
    RowProviderInterface* readRegion(Offset origin, Size size);

private:
    void _openFile();
    void _buildModel();

    FileSpecifier* _file = nullptr;
    ImageFormatCodec* _codec = nullptr;
    ReadImageFileInterface* _readFile = nullptr;
    ReadImageFileFrameInterface* _frame = nullptr;
    DataModel* _model = nullptr;
    int _frameIndex = -1;
    bool _fromStream = false;
    int _alpha = 0; // 1 the alpha left out, 2 a grey key's too

    bool _deliver(int alpha);
    void _askAlpha() const;
};

class FileReadDescriptor {
public:
    // Throws FileDescriptorException: 4 no path or no codec, 0 not the
    // codec's format, 1 a variant the codec does not read.
    explicit FileReadDescriptor(const FileSpecifier& file);
    // Throws FileDescriptorException 3 for a representation of another kind.
    FileReadDescriptor(const FileReadDescriptor& other);
    FileReadDescriptor& operator=(const FileReadDescriptor&) = delete;
    ~FileReadDescriptor();

    static int identifyFile(const FileSpecifier& file, ImageFormatCodec*& codec);

    void close() { _rep->close(); }
    int accessKind() { return _rep->accessKind(); }
    void size(Size& out) { _rep->size(out); }
    int orientation() { return _rep->orientation(); }
    const DataModel* dataModel() { return _rep->dataModel(); }
    FormatCodecPropertyInterface* getProperty(int kind) { return _rep->getProperty(kind); }
    FormatCodecPropertyInterface* getProperty(const StringBuffer& name) { return _rep->getProperty(name); }
    FormatCodecPropertySetIterator* properties() { return _rep->properties(); }
    RowProviderInterface* rowProvider() { return _rep->rowProvider(); }
    RowProviderInterface* rowProvider(const DataModel& model) { return _rep->rowProvider(model); }
    RowProviderInterface* readRegion(Offset origin, Size size) { return _rep->readRegion(origin, size); }
    RowProviderInterface* scaledRowProvider(double scale, int resampling, bool preScale = true)
    {
        return _rep->scaledRowProvider(scale, resampling, preScale);
    }
    int frameCount() { return _rep->frameCount(); }
    bool dataEndedEarly() const { return _rep->dataEndedEarly(); }
    bool deliverAlpha() { return _rep->deliverAlpha(); }
    bool deliverKeyAlpha() { return _rep->deliverKeyAlpha(); }
    // The open frame's stored colour space where it delivers another.
    const char* storedColourSpace();
    ImageFormatCodec* codec() const { return _rep->codec(); }
    FileReadDescriptorImp& representation() { return *_rep; }

private:
    FileReadDescriptorImp* _rep;
};

} // namespace Tegula
