/*
 * Declares the image format codecs as one shared implementation driven by data, with a thin class
 * per format on top. FormatCodecBase answers the simple codec queries from a CodecTraits record,
 * so a format is described by the record its constructor hands over and by the reader and writer
 * factories it overrides. Formats that also work on byte streams derive from
 * StreamingFormatCodecBase, which adds a second interface to the same object. The content tests
 * near the end have the signature of the record's identify pointer, which lets a format bring its
 * own test without another virtual method.
 */
#pragma once

#include "tegula/CodecInterface.h"

namespace Tegula {

class CodecFile;

// What distinguishes one codec class from another; the behaviour shared by
// all of them lives in FormatCodecBase.
struct CodecTraits {
    char* versionText; // ",apiMajor,apiMinor,major,minor,build,n,Class,TEGULATHEBUILD"
    int capabilities;
    bool identifiesLate;
    bool auxiliaryQueryA;
    // As an example, 5 (binary 101) accepts source kinds 0 and 2 and no other. A kind has to stay
    // below the bit width of unsigned, because a shift by that width or more is undefined.
    unsigned sourceKinds;    // bit k: acceptsSource(k)
    unsigned propertyIds;    // bit k: supportsProperty(k, ...) for k != 0
    bool namedCalsKeys;      // named properties are the CALS header keys
    const int* nameTextIds;  // named properties are these codec texts
    // Bounds nameTextIds, whereas extensionIds further down is ended by its -1 pair.
    int nameTextCount;
    // extensionCount() returns this number as it stands and does not count the pairs in
    // extensionIds, so an extension added to that table has to be counted here as well.
    int extensionCount;
    const int* extensionIds; // pairs (index, text id), ended by (-1, default id)
    int nameText, descriptionText, noticeTextId; // 0: the empty text; -1: libpng's notice
    bool writes;             // canWrite probes the path
    // A plain function pointer, like identify below, keeps the format's rule inside its record. A
    // lambda without captures converts to it; one with captures does not.
    bool (*canEncode)(int kind, int dataType, int bits, Size size);
    int (*identify)(const CodecFile& file);
};

class FormatCodecBase : public ImageFormatCodec {
public:
    // Stores a reference and copies nothing, so the record must outlive the codec. A record with
    // static storage duration meets that rule, while a temporary would leave _traits dangling as
    // soon as the constructor call ends.
    explicit FormatCodecBase(const CodecTraits& traits) noexcept : _traits(traits) {}

    int version(int& major, int& minor, int& build) const override;
    void apiVersion(int& major, int& minor) const override;
    int capabilities() const override { return _traits.capabilities; }
    bool canWrite(const FileSpecifier& file) const override;
    bool identifiesLate() const override { return _traits.identifiesLate; }
    bool auxiliaryQueryA() const override { return _traits.auxiliaryQueryA; }
    // The one query with a fixed answer instead of a field in CodecTraits; none of the codec
    // classes below overrides it.
    bool auxiliaryQueryB() const override { return false; }
    bool acceptsSource(int sourceKind) const override;
    bool supportsProperty(int propertyId, const StringBuffer* name) const override;
    int extensionCount() const override { return _traits.extensionCount; }
    bool extension(int index, StringBuffer& out) const override;
    bool formatName(StringBuffer& out) const override;
    bool formatDescription(StringBuffer& out) const override;
    void noticeText(StringBuffer& out) const override;
    int identify(const FileSpecifier& file, SideFileLocator* locator) const override;
    bool canEncode(const DataModel& model, Size size) const override;
    // The format classes override this two-argument form only. The one-argument form below stays
    // as the base defines it.
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
    ReadImageFileInterface* openReader(const FileSpecifier& file) const override;
    // FlicFormatCodec, GifFormatCodec, Ig4FormatCodec, PictFormatCodec and RlcFormatCodec leave
    // this version in force; the other formats return their own write file.
    WriteImageFileInterface* createWriter() const override;
    ReadImageFileInterface* reopenReader(const ReadImageFileInterface& other) const override;

protected:
    // Named property `index` of a codec that lists its names as texts.
    bool namedPropertyText(int index, StringBuffer& out) const;

private:
    // Being a reference, this also makes codecs non-assignable: a codec keeps the record it was
    // built with for its whole life.
    const CodecTraits& _traits;
};

// Codecs that also read and write byte streams (no stream reader yet).
class StreamingFormatCodecBase : public FormatCodecBase, public ImageFormatCodecStreamingInterface {
public:
    using FormatCodecBase::FormatCodecBase;
    // The stream interface is the second base class, so its address inside the object differs from
    // that of the codec. Get from one to the other with static_cast or dynamic_cast;
    // reinterpret_cast or a detour through void* would call through the wrong vtable.
    ReadImageFileInterface* openStreamReader(DataStreamInterface* stream) const override;
    WriteImageFileInterface* createStreamWriter(DataStreamInterface* stream) const override;
};

class BmpFormatCodec : public FormatCodecBase {
public:
    BmpFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    // Declaring one openReader overload hides the inherited ones by name. The using-declaration
    // above brings the one-argument form back, so it can still be called on a BmpFormatCodec; the
    // other format classes repeat the pattern for the same reason.
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
    WriteImageFileInterface* createWriter() const override;
};

// Overrides both file factories and both stream factories, as do JfifFormatCodec and
// PngFormatCodec. The remaining formats derive from FormatCodecBase directly and offer no stream
// interface.
class CalsFormatCodec : public StreamingFormatCodecBase {
public:
    CalsFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
    WriteImageFileInterface* createWriter() const override;
    ReadImageFileInterface* openStreamReader(DataStreamInterface* stream) const override;
    WriteImageFileInterface* createStreamWriter(DataStreamInterface* stream) const override;
};

class FlicFormatCodec : public FormatCodecBase {
public:
    FlicFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
};

class GifFormatCodec : public FormatCodecBase {
public:
    GifFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    // Builds a GifReadFile through openReadFile. That object only stores its arguments, so a
    // damaged GIF shows up when a frame is opened and not as a null reader here.
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
};

class Ig4FormatCodec : public FormatCodecBase {
public:
    Ig4FormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
};

class JfifFormatCodec : public StreamingFormatCodecBase {
public:
    JfifFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
    WriteImageFileInterface* createWriter() const override;
    ReadImageFileInterface* openStreamReader(DataStreamInterface* stream) const override;
    WriteImageFileInterface* createStreamWriter(DataStreamInterface* stream) const override;
    // Lookup by index is declared per format, since FormatCodecBase itself has only the protected
    // helper namedPropertyText. A format without such a method gives its users no public way in
    // through this class hierarchy.
    virtual bool propertyName(int index, StringBuffer& out) const;
};

class PcxFormatCodec : public FormatCodecBase {
public:
    PcxFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
    WriteImageFileInterface* createWriter() const override;
};

class PictFormatCodec : public FormatCodecBase {
public:
    PictFormatCodec() noexcept;
    // The header test, then whether the picture can be rendered.
    int identify(const FileSpecifier& file, SideFileLocator* locator) const override;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
};

class PngFormatCodec : public StreamingFormatCodecBase {
public:
    PngFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
    WriteImageFileInterface* createWriter() const override;
    ReadImageFileInterface* openStreamReader(DataStreamInterface* stream) const override;
    WriteImageFileInterface* createStreamWriter(DataStreamInterface* stream) const override;
    // Lets a caller test an index without supplying a StringBuffer; propertyName below fetches the
    // text itself.
    virtual bool hasPropertyName(int index) const;
    virtual bool propertyName(int index, StringBuffer& out) const;
};

class RlcFormatCodec : public FormatCodecBase {
public:
    RlcFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
};

class TargaFormatCodec : public FormatCodecBase {
public:
    TargaFormatCodec() noexcept;
    using FormatCodecBase::openReader;
    ReadImageFileInterface* openReader(const FileSpecifier& file, SideFileLocator* locator) const override;
    WriteImageFileInterface* createWriter() const override;
};

// One process-wide API-version object per codec class.
#define TEGULA_CODEC_API_VERSION(Name)                                                       \
    class Name : public FormatCodecApiVersionInterface {                                     \
    public:                                                                                  \
        int major() const override { return 4; }                                             \
        int minor() const override { return 0; }                                             \
    };                                                                                       \
    extern const Name the##Name;

// Each use declares a class and an extern object named after it, here theBmpFormatCodecApiVersion.
// The extern matters: a const object at namespace scope would otherwise have internal linkage,
// giving every source file its own. Exactly one source file has to define each object that is
// used.
TEGULA_CODEC_API_VERSION(BmpFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(CalsFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(FlicFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(GifFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(Ig4FormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(JfifFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(PcxFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(PictFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(PngFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(RlcFormatCodecApiVersion)
TEGULA_CODEC_API_VERSION(TargaFormatCodecApiVersion)

#undef TEGULA_CODEC_API_VERSION

bool isByteEncoded(std::int32_t encoding);
// Names compare as texts: both byte-encoded or both UTF-16, same characters.
bool sameText(const StringBuffer& a, const StringBuffer& b);

// Content tests of the formats, on a file opened for reading.
int identifyBmp(const CodecFile& file);
// Because these functions all have the type of CodecTraits::identify, their addresses can be
// stored in a record directly.
int identifyCals(const CodecFile& file);
int identifyFlic(const CodecFile& file);
int identifyGif(const CodecFile& file);
int identifyIg4(const CodecFile& file);
int identifyJfif(const CodecFile& file);
int identifyPcx(const CodecFile& file);
int identifyPng(const CodecFile& file);
int identifyPict(const CodecFile& file);
int identifyRlc(const CodecFile& file);
int identifyTarga(const CodecFile& file);
// Formats whose readers are not here yet.
int identifyNothing(const CodecFile& file);

} // namespace Tegula
