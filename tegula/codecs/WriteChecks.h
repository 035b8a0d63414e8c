#pragma once

#include "tegula/ImageFileInterface.h"

namespace Tegula {

// The checks every writer makes before it writes, numbered in their order.
enum WriteCheck : unsigned {
    CheckNullArguments = 1u << 1,
    CheckOwnFrame = 1u << 2,
    CheckRequiredProperties = 1u << 3,
    CheckRowDimensions = 1u << 4,
    CheckSizesMatch = 1u << 5,
    CheckConsistent = 1u << 6,
    CheckSingleFrame = 1u << 7,
    AllWriteChecks = 0xFE,
};

// What the writer's own frame says about itself.
struct WriteFrameFacts {
    int height;
    int width;
    bool consistent;
};

// Throws the FormatCodecException of the first check that fails.
void checkWrite(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows, bool isOwnFrame,
                const WriteFrameFacts& facts, bool alreadyWritten, unsigned checks,
                const char* multipleFramesMessage);

// The same, recognising the writer's own frame class; OwnFrame answers
// height(), width() and isConsistent(). Returns the frame as that class.
template <class OwnFrame>
OwnFrame* checkWriteOf(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows, bool alreadyWritten,
                       unsigned checks, const char* multipleFramesMessage)
{
    auto* own = dynamic_cast<OwnFrame*>(frame);
    const WriteFrameFacts facts = own ? WriteFrameFacts{own->height(), own->width(), own->isConsistent()}
                                      : WriteFrameFacts{0, 0, false};
    checkWrite(frame, rows, own != nullptr, facts, alreadyWritten, checks, multipleFramesMessage);
    return own;
}

} // namespace Tegula
