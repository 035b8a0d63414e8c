#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ImageFuzz {

// Writes the bytes as a file, identifies it through a session with the
// eleven codecs and reads everything the file offers through a file read
// descriptor and through the codec directly: size, model, palette, every
// property (queried, cloned, compared), the rows within a pixel budget and
// a region where the frame reads regions. Aborts when anything but the
// library's exception pointers leaves, or a descriptor stays open.
void readImage(const std::uint8_t* data, std::size_t size, const char* target);

// The folder the fuzzed files are written to.
std::string scratchFolder();

} // namespace ImageFuzz
