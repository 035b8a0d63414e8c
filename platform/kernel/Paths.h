#pragma once

// Shell path helpers over "/"-separated paths, changing the text in place.

#include "platform/Types.h"

// Leaves only the last part of the path: "a/b/c.txt" gives "c.txt"; a
// part that ends the path with a separator keeps it ("a/b/" gives "b/").
void PathStripPathW(LPWSTR path);
// Removes the extension of the last part, from its last "." on ("a/b.c.d"
// gives "a/b.c"); a dot in a folder's name is no extension.
void PathRemoveExtensionW(LPWSTR path);
// TRUE when a file or folder of that path exists (last error 2 otherwise).
BOOL PathFileExistsW(LPCWSTR path);
