#pragma once

// Resource strings used as formats: only "%s" (the first argument), "%1"
// and "%2" are filled; anything else after a "%" is printed as written, so a
// translated text can never read arguments it was not given.

#include <string>

std::wstring OvFormatResourceString(const std::wstring& format, const std::wstring& first,
                                    const std::wstring& second = std::wstring());
