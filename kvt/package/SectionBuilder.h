#pragma once

namespace KVTToolkit {

// Turns section type texts into sections through the factories registered
// for them. The package reader owns one and makes it when first asked.
class KVTSectionBuilder {
public:
    KVTSectionBuilder() = default;
    KVTSectionBuilder(const KVTSectionBuilder&) = delete;
    KVTSectionBuilder& operator=(const KVTSectionBuilder&) = delete;
    virtual ~KVTSectionBuilder() = default;
};

} // namespace KVTToolkit
