#pragma once

// Batch printing's side of the viewer: one batch entry's settings
// (CBatchPrintProp) and the hand-over record that the batch-print module
// leaves in named shared memory (layout in docs/BATCH_RECORD.md).

#include "EnsembleViewer/printing/CommonPrintProperties.h"

#include <cstddef>
#include <cstdint>

class CBatchPrintProp : public CommonPrintProperties {
public:
    CBatchPrintProp() = default;
    CBatchPrintProp(const CBatchPrintProp& other) : CommonPrintProperties() { CopyFrom(other); }
    CBatchPrintProp& operator=(const CBatchPrintProp& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    ~CBatchPrintProp() override = default;

    using CommonPrintProperties::CopyFrom;
    using CommonPrintProperties::IsEqual;
    // The base comparison, then the three texts (the numbers and flags are
    // not compared).
    virtual bool IsEqual(const CBatchPrintProp& other) const;
    // The base copy, the texts, then the counts and flags.
    virtual void CopyFrom(const CBatchPrintProp& other);

    OvOwnedText fileName;
    OvOwnedText folder;
    OvOwnedText batchText;
    // Why the entry is refused before it is opened (a name too long for a
    // path); none for an entry to print.
    OvOwnedText refusal;
    std::int32_t sectionCount = 0;
    bool valid = false;
    std::int32_t filesDone = 0;
    bool cancelRequested = false;
};

// The hand-over record: 688 bytes, little-endian, at the start of the
// mapping; its four text fields hold byte offsets of UTF-16LE texts inside
// the mapping (0: none).
namespace OvBatchRecord {
inline constexpr std::size_t Size = 688;
inline constexpr std::size_t PrinterName = 68;
inline constexpr std::size_t PrintRangeText = 80;
inline constexpr std::size_t PaperName = 648;
inline constexpr std::size_t FilesDone = 676;
inline constexpr std::size_t CancelRequested = 680;
// Longest text taken from the mapping, in characters.
inline constexpr std::size_t TextLimit = 255;
} // namespace OvBatchRecord

// Fills the settings from a mapping of `size` bytes holding the record:
// the first-use defaults, the two texts (read only inside the mapping, up
// to 255 characters each) and the copied fields. False, changing nothing,
// when the mapping is shorter than the record.
bool OvFillFromBatchRecord(const unsigned char* mapping, std::size_t size, CommonPrintProperties& settings);
// The fields a batch run copies from its entry into the settings.
void OvCopyBatchFields(const CommonPrintProperties& from, CommonPrintProperties& to);
