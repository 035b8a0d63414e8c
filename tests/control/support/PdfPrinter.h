#pragma once

// The spooler's printers as they start, the PDF printer writing `pdf`, the
// job log and the message boxes cleared.

#include "platform/kernel/Files.h"
#include "platform/resources/Resources.h"
#include "platform/spooler/Spooler.h"

#include <string>

namespace KVTTest {

inline void UsePdfPrinter(const std::string& pdf)
{
    KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [pdf](KVTPlatform::PrinterSetup& setup) {
        setup.output = KVTPlatform::WidePath(pdf);
        setup.outputIsFolder = false;
    });
    KVTPlatform::ClearPrintJobLog();
    KVTPlatform::ResetMessageBoxes();
}

} // namespace KVTTest
