/*
 * Tests a write request in a fixed order and throws at the first failure, so the caller learns of
 * the earliest problem only. The bits in `checks` switch the tests on one by one, except the null
 * test, which runs whatever the mask says.
 */
#include "tegula/codecs/WriteChecks.h"

#include "tegula/Exception.h"

namespace Tegula {

void checkWrite(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows, bool isOwnFrame,
                const WriteFrameFacts& facts, bool alreadyWritten, unsigned checks,
                const char* multipleFramesMessage)
{
    // Without a frame or rows nothing below can be asked.
    if (!frame || !rows)
        raise<FormatCodecException>("NULL parameter", 0);
    // For a foreign frame checkWriteOf passes 0 by 0 and inconsistent as the facts, so this test
    // must come before those that use them.
    if ((checks & CheckOwnFrame) && !isOwnFrame)
        raise<FormatCodecException>("Invalid Frame Attributes", 0);
    if ((checks & CheckRequiredProperties) && !frame->requiredPropertiesSet())
        raise<FormatCodecException>("Required Properties Not Set", 1);
    if ((checks & CheckRowDimensions) && (rows->width() < 1 || rows->height() < 1))
        raise<FormatCodecException>("Invalid RowIterator dimensions", 2);
    // Rows of 50 by 100 for a frame set to 100 by 50 are refused.
    if ((checks & CheckSizesMatch) && (facts.width != rows->width() || facts.height != rows->height()))
        raise<FormatCodecException>("RowIterator-Set Parameters mismatch", 3);
    if ((checks & CheckConsistent) && !facts.consistent)
        raise<FormatCodecException>("Parameters Set mismatch", 4);
    if ((checks & CheckSingleFrame) && alreadyWritten)
        raise<FormatCodecException>(multipleFramesMessage, 5);
}

} // namespace Tegula
