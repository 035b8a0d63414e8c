#pragma once

// The interfaces of the pane controls the navigation page embeds, beyond
// the content browser's own (PaneInterfaces.h): the editor variants of the
// content panes, the module's page navigator, markups, views and property
// panes, and the panes that other modules supply (cross sections, layers,
// model, animation) with their class identifiers. Each is dual; only the
// place of SetViewer is relied on: first after the dispatch members, or
// after LargeThumbnails get and put for the thumbnail pane's editor form.

#include "EnsembleViewer/panes/PaneInterfaces.h"

#define OV_PANE_FIRST_SETVIEWER(Name, Base, Id)                 \
    struct Name : Base {                                         \
        static constexpr const IID& InterfaceId = Id;            \
        virtual HRESULT SetViewer(IDispatch* viewer) = 0;        \
                                                                 \
    protected:                                                   \
        ~Name() = default;                                       \
    };

inline constexpr IID IID_IEditorSheetListCtrl{0x7A3E4540, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x40}};
inline constexpr IID IID_IEditorThumbnailCtrl{0x7A3E4541, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x41}};
inline constexpr IID IID_ICrossSectionsCtrl{0x7A3E4543, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x43}};
inline constexpr IID IID_IEditorMarkupsCtrl{0x7A3E4544, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x44}};
inline constexpr IID IID_ILayersCtrl{0x7A3E4547, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x47}};
inline constexpr IID IID_IModelCtrl{0x7A3E4548, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x48}};
inline constexpr IID IID_IEditorMarkupPropertiesCtrl{0x7A3E4549, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x49}};
inline constexpr IID IID_IAnimationCtrl{0x7A3E454A, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x4A}};

// The panes of other modules.
inline constexpr CLSID CLSID_CrossSectionsCtrl{0x7A3E4550, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x50}};
inline constexpr CLSID CLSID_LayersCtrl{0x7A3E4551, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x51}};
inline constexpr CLSID CLSID_ModelCtrl{0x7A3E4552, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x52}};
inline constexpr CLSID CLSID_AnimationCtrl{0x7A3E4553, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x53}};

OV_PANE_FIRST_SETVIEWER(IEditorSheetListCtrl, IDispatch, IID_IEditorSheetListCtrl)
OV_PANE_FIRST_SETVIEWER(ICrossSectionsCtrl, IDispatch, IID_ICrossSectionsCtrl)
OV_PANE_FIRST_SETVIEWER(IEditorMarkupsCtrl, IDispatch, IID_IEditorMarkupsCtrl)
OV_PANE_FIRST_SETVIEWER(ILayersCtrl, IDispatch, IID_ILayersCtrl)
OV_PANE_FIRST_SETVIEWER(IModelCtrl, IDispatch, IID_IModelCtrl)
OV_PANE_FIRST_SETVIEWER(IEditorMarkupPropertiesCtrl, IDispatch, IID_IEditorMarkupPropertiesCtrl)
OV_PANE_FIRST_SETVIEWER(IAnimationCtrl, IDispatch, IID_IAnimationCtrl)

#undef OV_PANE_FIRST_SETVIEWER

// SetViewer after LargeThumbnails get and put, as in IThumbnailCtrl.
struct IEditorThumbnailCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_IEditorThumbnailCtrl;
    virtual HRESULT get_LargeThumbnails(VARIANT_BOOL* large) = 0;
    virtual HRESULT put_LargeThumbnails(VARIANT_BOOL large) = 0;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;

protected:
    ~IEditorThumbnailCtrl() = default;
};
