/*
 * Runs the password prompt by messages: it starts in the text field, OK keeps the text and ends
 * the dialog, Cancel or Escape ends it without touching the stored text.
 */
#include "EnsembleViewer/control/PasswordDialog.h"

bool CPasswordDialog::ProcessMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG:
        SetFocus(GetDlgItem(PasswordItem));
        result = FALSE; // the focus is set
        return true;
    case WM_COMMAND:
        // Code 0 is a button click; the text field's own notifications carry other codes.
        if (HIWORD(wParam) != 0)
            return false;
        if (LOWORD(wParam) == IDOK) {
            // Read before EndDialog, while the field still exists.
            _password = windowText(GetDlgItem(PasswordItem));
            EndDialog(IDOK);
            return true;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(IDCANCEL);
            return true;
        }
        return false;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            EndDialog(IDCANCEL);
            result = 0;
        } else {
            result = -1; // consumed
        }
        return true;
    default:
        return false;
    }
}
