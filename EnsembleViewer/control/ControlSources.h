#pragma once

// Where a text given to SourcePath leads: an internet URL to download, or
// the local path the document opens. The scheme tests are exact (case
// matters): "HTTP://x" is a path like any other.

#include <string>

enum class OvSourceKind {
    Internet, // "http://", "https://", "ftp://": downloaded first
    Local,    // a path to hand to the document as it stands
    Refused,  // a file URL naming another host: nothing is opened
};

struct OvSourceClass {
    OvSourceKind kind;
    // The URL for Internet, the path for Local, empty for Refused.
    std::wstring path;
};

// "file:///p" and "file://localhost/p" give "/p", "file:p" gives "p"; every
// other text is its own path. Slashes stay slashes.
OvSourceClass OvClassifySource(const std::wstring& text);
