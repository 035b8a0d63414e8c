#pragma once

// What a processor fault becomes on the threads the module starts, once
// the module's translator is installed; caught with the other exceptions
// at those threads' entry points. Nothing raises it here: no signal is
// turned into an exception.

#include <cstdint>

class Minidump_Exception {
public:
    explicit Minidump_Exception(std::uint32_t code = 0) noexcept : _code(code) {}
    std::uint32_t code() const noexcept { return _code; }

private:
    std::uint32_t _code;
};

// Installs the module's translator for the calling thread: here nothing
// is translated, so it only keeps the place the entry points call it from.
inline void OvInstallExceptionTranslator() noexcept {}
