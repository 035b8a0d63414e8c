/*
 * Passes a session pointers to the struct's own members, so the struct must outlive their use.
 */
#include "tegula/codecs/StandardCodecs.h"

#include "tegula/Session.h"

namespace Tegula {

void StandardCodecs::registerWith(TEGULASession& session)
{
    for (ImageFormatCodec* codec : all)
        session.registerCodec(codec);
}

} // namespace Tegula
