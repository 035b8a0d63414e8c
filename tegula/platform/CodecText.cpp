/*
 * Looks up codec texts by id in a process-wide map that a mutex guards for both reading and
 * replacing.
 */
#include "tegula/platform/CodecText.h"

#include <mutex>

namespace Tegula {

namespace {

std::mutex gTextsMutex;
std::map<int, std::u16string> gTexts;

} // namespace

bool loadCodecMessage(int id, StringBuffer& out)
{
    {
        std::lock_guard<std::mutex> lock(gTextsMutex);
        const auto found = gTexts.find(id);
        if (found != gTexts.end()) {
            // Converted while the lock is held, because setCodecTexts may replace the map the
            // entry lives in.
            out = utf16Buffer(found->second);
            return true;
        }
    }
    out.set(1, "", EncodingAnsi);
    return false;
}

void setCodecTexts(const std::map<int, std::u16string>& texts)
{
    std::lock_guard<std::mutex> lock(gTextsMutex);
    gTexts = texts;
}

} // namespace Tegula
