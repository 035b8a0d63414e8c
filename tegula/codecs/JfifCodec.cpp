#include "tegula/codecs/FormatCodecs.h"
namespace Tegula {
int identifyJfif(const CodecFile&) { return NotRecognised; }
ReadImageFileInterface* JfifFormatCodec::openReader(const FileSpecifier&, SideFileLocator*) const { return nullptr; }
ReadImageFileInterface* JfifFormatCodec::openStreamReader(DataStreamInterface*) const { return nullptr; }
}
namespace Tegula {
WriteImageFileInterface* JfifFormatCodec::createWriter() const { return nullptr; }
WriteImageFileInterface* JfifFormatCodec::createStreamWriter(DataStreamInterface*) const { return nullptr; }
}
