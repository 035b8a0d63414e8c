#pragma once

// The spooler's printers as they start, the PDF printer writing `pdf`, the
// job log and the message boxes cleared.

#include "platform/resources/Resources.h"
#include "platform/spooler/Spooler.h"

#include <string>

namespace KVTTest {

inline void UsePdfPrinter(const std::string& pdf)
{
    KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [pdf](KVTPlatform::PrinterSetup& setup) {
        setup.output = std::wstring(pdf.begin(), pdf.end());
        setup.outputIsFolder = false;
    });
    KVTPlatform::ClearPrintJobLog();
    KVTPlatform::ResetMessageBoxes();
}

} // namespace KVTTest
