#pragma once

// What printing asks of the host product beyond the control's own host
// objects: the title a document prints under. The identifiers belong to
// this module's stand-in of that service.

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

inline constexpr IID IID_IOvDocumentTitleService{0x7A3E1015, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x15}};
inline constexpr CLSID CLSID_OvDocumentTitleService{0x7A3E2401, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x04, 0x81}};

struct IOvDocumentTitleService : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvDocumentTitleService;
    // The title of the document the viewer knows by `name`.
    virtual HRESULT TitleOf(BSTR name, BSTR* title) = 0;

protected:
    ~IOvDocumentTitleService() = default;
};

// The stand-in, registered in process: the title is the name's last path
// part. `answer` is what every call answers (a failure still gives the
// title when `titleOnFailure`). Unregister takes it out again.
struct OvDocumentTitleStandIn {
    static HRESULT Register(HRESULT answer = S_OK, bool titleOnFailure = true);
    static void Unregister();
};
