#pragma once

// The HP Instant Printing dialog.

class CHPIPDlg {
public:
    virtual ~CHPIPDlg() = default;
};
