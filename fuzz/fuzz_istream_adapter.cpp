// Bytes script a COM stream (its length, short reads, failure codes, seeks
// of any origin and offset) read through the stream adapter, with the
// caller's length or the stream's statistics. Only the core library's
// exceptions leave; position and available never pass the length; the
// progress stays within 0 to 100 and never falls.
#include "EnsembleViewer/documents/EnsembleIStreamInputStream.h"
#include "kvtcore/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Equal reports in a row are accepted; only a fall or a value outside the range aborts.
struct Progress : IDocumentProgressCallback {
    void progress(std::int32_t percent) override
    {
        if (percent < 0 || percent > 100 || percent < last)
            std::abort();
        last = percent;
    }
    std::int32_t last = 0;
};

// Script bytes pick from this table by remainder, so adding an entry changes what stored inputs
// mean.
const HRESULT Codes[] = {S_OK,
                         S_FALSE,
                         E_PENDING,
                         STG_E_INVALIDFUNCTION,
                         STG_E_ACCESSDENIED,
                         STG_E_INSUFFICIENTMEMORY,
                         STG_E_INVALIDPOINTER,
                         STG_E_INVALIDFLAG,
                         STG_E_REVERTED,
                         STG_E_MEDIUMFULL,
                         E_FAIL};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    const bool fromCaller = data[0] & 1;
    std::uint32_t length = 0;
    // Only the remainder by 64 counts in the end, which puts the stated length from 32 below to 31
    // above the body's. A 100-byte body with remainder 10 gives 78; a body shorter than 32 can
    // wrap to a huge length.
    std::memcpy(&length, data + 1, 4);
    const std::size_t steps = data[5];
    std::size_t at = 6;
    // Cut at the end of the input when fewer bytes remain than the steps ask for; whatever follows
    // is the body.
    std::vector<std::uint8_t> script(data + at, data + std::min(size, at + steps * 4));
    at = std::min(size, at + steps * 4);
    const std::string body(reinterpret_cast<const char*>(data + at), size - at);
    // The stated length near the body's, so that both sides are met.
    length = static_cast<std::uint32_t>(body.size() + (length % 64) - 32);

    KVTScriptedStream* stream = KVTComObject<IStream>::Create<KVTScriptedStream>(body);
    if (data[0] & 2) {
        stream->reportsSize = true;
        stream->reportedSize = length;
    }
    Progress progress;
    {
        KVTCore::EnsembleIStreamInputStream adapter(fromCaller, &progress);
        try {
            // Every step is four bytes: queue, result code, limit and action. An incomplete last
            // step is dropped. The queues are filled before attach, so the scripted results are in
            // place for any call it makes.
            for (std::size_t i = 0; i + 3 < script.size(); i += 4) {
                const HRESULT code = Codes[script[i + 1] % std::size(Codes)];
                const ULONG limit = script[i + 2];
                switch (script[i] % 3) {
                case 0: stream->reads.push_back({code, limit}); break;
                case 1: stream->seeks.push_back({code, limit}); break;
                default: stream->stats.push_back({code, limit}); break;
                }
            }
            adapter.attach(length, stream);
            // The bound is the amount available right after attaching. If that call throws, no
            // bound is known and the check below is left out.
            std::uint64_t total = 0;
            bool known = false;
            try {
                total = adapter.available();
                known = true;
            } catch (const KVTCore::KVTException&) {
            }
            std::vector<char> buffer(4096);
            for (std::size_t i = 0; i + 3 < script.size(); i += 4) {
                try {
                    if (script[i + 3] & 1) {
                        // The signed byte gives offsets from -2176 to 2159, and the origin runs
                        // from 0 to 3, one more than COM defines.
                        const long offset = static_cast<std::int8_t>(script[i + 2]) * 17;
                        adapter.seek(script[i + 3] >> 1 & 3, offset);
                    } else {
                        // Asks for at most 255 * 16 + 1 = 4081 bytes, which fits the buffer of
                        // 4096.
                        adapter.read(buffer.data(), script[i + 2] * 16u + 1);
                    }
                } catch (const KVTCore::KVTException&) {
                }
                // Added in 64 bits so the sum cannot wrap. An exception from either call ends the
                // run through the outer handler.
                if (known && static_cast<std::uint64_t>(adapter.position()) + adapter.available() > total)
                    std::abort();
            }
        } catch (const KVTCore::KVTException&) {
        }
    }
    // The creator's reference is given up only after the adapter has been destroyed.
    stream->Release();
    return 0;
}
