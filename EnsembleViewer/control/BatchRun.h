#pragma once

// The folder batch run behind StartBatchPrint. Printing brings the run
// that prints the packages of the batch configuration file; until it does,
// a recording run stands in: it keeps each request and answers what a test
// sets. The user-interface thread.

#include "platform/com/HResult.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OvBatchRunRecord {
    bool hasConfiguration = false; // false: the path was null
    std::wstring configuration;
    std::int32_t index = 0;
};

struct OvBatchRunStandIn {
    std::vector<OvBatchRunRecord> runs;
    HRESULT answer = S_OK;
    // Runs inside each run, after it was recorded.
    std::function<void()> during;
    void reset()
    {
        runs.clear();
        answer = S_OK;
        during = nullptr;
    }
};

OvBatchRunStandIn& OvBatchRuns();
