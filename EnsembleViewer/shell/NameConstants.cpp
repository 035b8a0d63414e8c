#include "EnsembleViewer/shell/NameConstants.h"

#include "platform/com/Variant.h"
#include "platform/locale/CodePage.h"
#include "platform/locale/Locale.h"

#include "kvtcore/Exception.h"

#include <cstring>
#include <string>

#define KVT_SOURCE_UNIT L"EnsembleViewer/shell/NameConstants"

OvNameConstant::OvNameConstant(const char* ascii)
{
    // Widened through the ANSI code page, which leaves ASCII unchanged.
    const int units = MultiByteToWideChar(CP_ACP, 0, ascii, -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<std::size_t>(units) : 1, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_ACP, 0, ascii, -1, wide.data(), units);
    _text = SysAllocString(wide.c_str());
    if (_text == nullptr)
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "OvNameConstant::OvNameConstant");
}

OvNameConstant::~OvNameConstant() { SysFreeString(_text); }

// Defined in list order in this one unit, so they are made in that order
// and freed in reverse at unload.
#define OV_DEFINE_NAME(word) const OvNameConstant OvName_##word(#word);
OV_COMMAND_NAMES(OV_DEFINE_NAME)
OV_ITEM_NAMES(OV_DEFINE_NAME)
#undef OV_DEFINE_NAME

#define OV_DEFINE_PANE(name) const KVTCore::KVTString OvPaneClass_##name(#name);
OV_PANE_CLASS_NAMES(OV_DEFINE_PANE)
#undef OV_DEFINE_PANE

#define OV_LIST_NAME(word) &OvName_##word,
const OvNameConstant* const OvAllNameConstants[] = {OV_COMMAND_NAMES(OV_LIST_NAME) OV_ITEM_NAMES(OV_LIST_NAME)};
#undef OV_LIST_NAME
const std::size_t OvNameConstantCount = sizeof OvAllNameConstants / sizeof OvAllNameConstants[0];

#define OV_LIST_PANE(name) &OvPaneClass_##name,
const KVTCore::KVTString* const OvAllPaneClassNames[] = {OV_PANE_CLASS_NAMES(OV_LIST_PANE)};
#undef OV_LIST_PANE
const std::size_t OvPaneClassNameCount = sizeof OvAllPaneClassNames / sizeof OvAllPaneClassNames[0];

bool OvNameEquals(BSTR received, BSTR constant) noexcept
{
    return VarBstrCmp(received, constant, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}
