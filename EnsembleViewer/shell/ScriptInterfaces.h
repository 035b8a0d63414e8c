#pragma once

// The script-side interfaces that the module's proxies and collections
// meet: the plug a proxy takes its inner object through, and the sections,
// section types and paper that the sibling modules hand to scripts. The
// sibling modules' objects implement them; only the operations the module
// calls are carried.

#include "platform/com/NoTypeInfo.h"
#include "platform/com/Variant.h"

inline constexpr IID IID_IOvComProxy{0x7A3E1201, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x01}};
inline constexpr IID IID_IOvSection{0x7A3E1202, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x02}};
inline constexpr IID IID_IOvLaminaSection{0x7A3E1203, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x03}};
inline constexpr IID IID_IOvSectionPrivate{0x7A3E1204, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x04}};
inline constexpr IID IID_IOvLaminaSectionPrivate{0x7A3E1205, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x05}};
inline constexpr IID IID_IOvSectionType{0x7A3E1206, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x06}};
inline constexpr IID IID_IOvPaper{0x7A3E1207, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x07}};
inline constexpr IID IID_IOvCorpusSection{0x7A3E1208, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x02, 0x08}};

// Plugs an inner object into a proxy (or a supplier into a collection);
// a value the object does not take unplugs it. Always S_OK.
struct IOvComProxy : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvComProxy;
    virtual HRESULT put_Parent(VARIANT parent) = 0;

protected:
    ~IOvComProxy() = default;
};

// A section as scripts see it. The first member gives the section's name.
struct IOvSection : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvSection;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Descriptor(BSTR* descriptor) = 0;
    virtual HRESULT get_Href(BSTR* href) = 0;
    virtual HRESULT get_Hyperlinks(IDispatch** links) = 0;
    virtual HRESULT get_MissingFonts(IDispatch** fonts) = 0;
    virtual HRESULT get_Order(double* order) = 0;
    virtual HRESULT get_Paper(IDispatch** paper) = 0;
    virtual HRESULT get_Title(BSTR* title) = 0;

protected:
    ~IOvSection() = default;
};

// A model of the model module: the section's members.
struct IOvCorpusSection : IOvSection {
    static constexpr const IID& InterfaceId = IID_IOvCorpusSection;

protected:
    ~IOvCorpusSection() = default;
};

// A sheet of the sheet module: the section's members, then its own.
struct IOvLaminaSection : IOvSection {
    static constexpr const IID& InterfaceId = IID_IOvLaminaSection;
    virtual HRESULT get_Layers(IDispatch** layers) = 0;
    virtual HRESULT get_LayerExpression(BSTR* expression) = 0;
    virtual HRESULT put_LayerExpression(BSTR expression) = 0;
    virtual HRESULT get_NamedViews(IDispatch** views) = 0;
    virtual HRESULT get_View(IDispatch** view) = 0;
    virtual HRESULT put_View(IDispatch* view) = 0;
    virtual HRESULT SetView(double left, double top, double right, double bottom) = 0;
    // A point from one coordinate space (0: three coordinates, 1 to 3: two)
    // to another; each out value receives a VT_R8.
    virtual HRESULT TransformPoint(LONG sourceType, VARIANT x, VARIANT y, VARIANT z, LONG destinationType,
                                   VARIANT* outX, VARIANT* outY, VARIANT* outZ) = 0;

protected:
    ~IOvLaminaSection() = default;
};

struct IOvSectionPrivate : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvSectionPrivate;
    virtual HRESULT get_ThumbnailFile(BSTR* path) = 0;
    virtual HRESULT get_ThumbnailHeight(int* height) = 0;
    virtual HRESULT get_ThumbnailWidth(int* width) = 0;

protected:
    ~IOvSectionPrivate() = default;
};

struct IOvLaminaSectionPrivate : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvLaminaSectionPrivate;
    virtual HRESULT get_ObjectNodes(IDispatch** nodes) = 0;
    // The sheet's colours: put back as published, drawn black on white,
    // one colour drawn as another; and the scale at which it draws clear.
    virtual HRESULT RestoreColors() = 0;
    virtual HRESULT SetBlackAndWhite() = 0;
    virtual HRESULT SwapColors(LONG oldColor, LONG newColor) = 0;
    virtual HRESULT SetClearScale() = 0;
    // The object node at a point of the view (null where there is none).
    virtual HRESULT Select(LONG x, LONG y, IDispatch** node) = 0;

protected:
    ~IOvLaminaSectionPrivate() = default;
};

// One kind of section (sheets, models) and its sections, by position from
// 1 or by identifier.
struct IOvSectionType : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvSectionType;
    virtual HRESULT get_Sections(IDispatch** sections) = 0;

protected:
    ~IOvSectionType() = default;
};

// A sheet's paper.
struct IOvPaper : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvPaper;
    virtual HRESULT get_Width(double* width) = 0;
    virtual HRESULT get_Height(double* height) = 0;
    virtual HRESULT get_Units(LONG* units) = 0;
    virtual HRESULT get_Color(LONG* color) = 0;

protected:
    ~IOvPaper() = default;
};

// Written in the body of a class that answers IDispatch without type
// information (platform/com/NoTypeInfo.h).
#define OV_NO_TYPE_INFO_ONLY KVT_NO_TYPE_INFO_ONLY
#define OV_NO_TYPE_INFO KVT_NO_TYPE_INFO
