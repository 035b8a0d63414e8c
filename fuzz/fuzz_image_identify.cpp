// Bytes as a file, looked up through a session with the eleven codecs and
// then given to every codec's content test: only the library's exception
// pointers may leave, answers are 0 to 3, and no descriptor stays open.

#include "tegula/Exception.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tegula/platform/CodecFile.h"
#include "fuzz/ScratchFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Tegula;

namespace {

// Writes the input to a scratch file and asks the codecs what it is, first through
// findFormatCodec() and then one by one. The session must exist and have its codecs before the
// lookup. Each identify() call has its own handler, so a codec that throws does not keep the later
// ones from being tested. An empty input is tested too, as an empty file.
std::string scratchPath()
{
    return KVTFuzz::ScratchFolder("fuzz_image_identify") + "/input";
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_image_identify: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static because the session keeps using these codecs in later runs; they are registered only
    // while it has none.
    static StandardCodecs codecs;
    static const std::string path = scratchPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;

    const FileSpecifier specifier = localFile(path);
    TEGULASession* session = getOrCreateSession(localFile(path + ".page"), 0);
    check(session != nullptr, "no session");
    if (session->codecCount() == 0)
        codecs.registerWith(*session);
    try {
        ImageFormatCodec* found = nullptr;
        const int answer = findFormatCodec(specifier, found);
        check(answer >= 0 && answer <= 3, "lookup answer out of range");
        // Answers 0 and 3 must come with a codec; 1 and 2 may leave found null.
        check(answer == 2 || answer == 1 || found != nullptr, "a recognised file without its codec");
    } catch (TEGULAException* e) {
        // The library throws pointers, so the handler has to free the object.
        delete e;
    }
    for (ImageFormatCodec* codec : codecs.all) {
        try {
            const int answer = codec->identify(specifier, nullptr);
            check(answer >= 0 && answer <= 3, "identify answer out of range");
        } catch (TEGULAException* e) {
            delete e;
        }
    }
    check(CodecFile::openCount() == 0, "a descriptor stayed open");
    std::remove(path.c_str());
    return 0;
}
