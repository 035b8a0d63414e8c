#pragma once

#include <iosfwd>

namespace EnsembleCli {

// `ensemble view FILE [--section REF] [--command NAME ...] [--password TEXT]
// [--size WxH] [--events] --snapshot OUT.png`: opens FILE in a viewer control
// in a frame of the window stand-in (1024 x 768 unless --size) with the host
// and presenter stand-ins, waits for its load, shows REF, runs the commands
// and writes the control window as a PNG. --events prints each event as a
// line (event, item, state, data); reports go to err. argv[0] is "view".
// Returns 0, 1 when the file does not open or load, REF names no section or
// a command is not carried out (the snapshot is still written), 2 bad usage.
int runView(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// `ensemble print FILE --pdf OUT.pdf`: hosts the control as `view` does,
// opens FILE, waits for its load, points the PDF printer's output at
// OUT.pdf and prints every section through the control's ShellPrint,
// pumping messages until the job is released. An existing OUT.pdf is
// refused, untouched. Returns 0, 1 when the file does not open or the print
// fails (no OUT.pdf then), 2 bad usage. argv[0] is "print".
int runPrint(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace EnsembleCli
