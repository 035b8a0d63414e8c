#pragma once

// Included by one source of each program that may draw text (this library,
// and the ensemble program, whose drawing module it loads): the leak
// checker reads these from the program itself as it starts.

// Fontconfig, which cairo asks for DejaVu Sans, keeps what it matched for
// the life of the process; the leak checker of sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Matched suppressions are not listed at exit: a program's standard error
// carries only its own messages, sanitizer builds or not.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
