// Resource module files: every record of what parses is read and written
// back to the same module; anything else is a KVTIOException.

#include "platform/resources/ResourceModule.h"

#include "kvtcore/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace KVTPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ResourceModule module;
    try {
        module = ResourceModule::Parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const KVTCore::KVTIOException&) {
        // A refusal is a proper answer for arbitrary bytes; any other exception escapes and ends
        // the run.
        return 0;
    }
    // The sum has no meaning of its own. It makes the loops read every string unit, accelerator
    // and dialog control, so that a bad one shows up here.
    std::size_t touched = 0;
    for (const auto& [id, text] : module.strings)
        for (wchar_t c : text)
            touched += (static_cast<unsigned>(c) > 0xFFFF) ? 1000 : 1; // units only
    for (const auto& [id, table] : module.accelerators)
        for (const Accelerator& a : table)
            touched += a.flags + a.key + a.command;
    for (const auto& [id, dialog] : module.dialogs) {
        touched += dialog.caption.size();
        for (const DialogControl& c : dialog.controls)
            touched += c.className.size() + c.text.size() + c.id;
    }
    // Using the sum in a condition keeps the compiler from dropping the reads.
    if (touched == static_cast<std::size_t>(-1))
        std::abort();
    for (const auto& [id, text] : module.strings)
        if (text.size() > ResourceMaxStringUnits)
            std::abort();
    ResourceModule again;
    try {
        // Write() stands inside the try as well, so a parsed module that it refuses to write
        // aborts just like one that does not parse again.
        again = ResourceModule::Parse(ResourceModule::Write(module));
    } catch (const KVTCore::KVTIOException&) {
        std::abort();
    }
    // The modules are compared, not the bytes, so the written file may differ from the input in
    // layout.
    if (!(again == module))
        std::abort();
    return 0;
}
