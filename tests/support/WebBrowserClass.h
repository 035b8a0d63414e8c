#pragma once

// The browser class registered for one test and gone after it. The class
// registry is the process's: a browser left registered gives every later
// control of the program a navigation page, whose poll timer then runs on
// the control's window (as in a second round of --gtest_repeat).

#include "platform/browser/Browser.h"
#include "platform/com/ClassRegistry.h"

namespace KVTTest {

class WebBrowserClass {
public:
    WebBrowserClass() { KVTPlatform::RegisterWebBrowser(); }
    ~WebBrowserClass() { KVTUnregisterClass(CLSID_WebBrowser); }
    WebBrowserClass(const WebBrowserClass&) = delete;
    WebBrowserClass& operator=(const WebBrowserClass&) = delete;
};

} // namespace KVTTest
