#include "tegula/codecs/FormatCodecs.h"
namespace Tegula {
int identifyPng(const CodecFile&) { return NotRecognised; }
ReadImageFileInterface* PngFormatCodec::openReader(const FileSpecifier&, SideFileLocator*) const { return nullptr; }
ReadImageFileInterface* PngFormatCodec::openStreamReader(DataStreamInterface*) const { return nullptr; }
}
