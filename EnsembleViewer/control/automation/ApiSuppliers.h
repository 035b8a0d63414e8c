#pragma once

// The control's script collections: Commands, Sections, SectionTypes and
// the document's Pages. Each supplier answers its collection object from
// the control's own structures and turns internal objects into script
// objects through its factory, which makes one per object. User-interface
// thread; the section supplier locks the section map it walks.

#include "EnsembleViewer/control/SectionMaps.h"
#include "EnsembleViewer/shell/ApiFactory.h"
#include "EnsembleViewer/shell/ApiSuppliers.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/commands/MasterCommandMap.h"

#include <map>

class COvEnsembleViewer;
class OvSection;
class Presenter;

using OvPresenterMap = std::map<KVTCore::KVTString, Presenter*>;

// The presenter of a section type, null for none. Asked for every section
// of a load and of the script walk: the types share their first fifteen
// units, so a few keys told apart by length and one compare beat the
// tree's walk. A wide text is found by its units as the tree finds it.
inline Presenter* OvPresenterOf(const OvPresenterMap& presenters, const KVTCore::KVTString& type)
{
    if (type.unitCount() != 0 && !type.isFixedASCII()) {
        for (const auto& [key, presenter] : presenters)
            if (key == type)
                return presenter;
        return nullptr;
    }
    const auto at = presenters.find(type);
    return at != presenters.end() ? at->second : nullptr;
}

// A command proxy plugged onto the entry; the first failing step's result.
HRESULT CreateCommandProxy(MasterCommandMapEntry* entry, IDispatch** out);

class CommandApiFactory : public ApiFactory<MasterCommandMapEntry> {
public:
    HRESULT create(MasterCommandMapEntry* entry, IDispatch** out) override;
};

class CommandApiSupplier : public NamedApiCollectionItemSupplier {
public:
    CommandApiSupplier(CommandApiFactory& factory, MasterCommandMap& map) : _factory(factory), _map(map) {}
    int count() override;
    HRESULT item(int index, IDispatch** out) override;
    // Names in any case: an ASCII upper-case copy is looked up.
    HRESULT itemByName(BSTR name, IDispatch** out) override;
    HRESULT itemName(int index, BSTR* out) override;
    // A copy of the name at a position of the command map's order;
    // E_INVALIDARG for a null out, E_FAIL past the end.
    HRESULT GetItemName(int index, BSTR* out);

private:
    CommandApiFactory& _factory;
    MasterCommandMap& _map;
};

class PageApiFactory : public ApiFactory<IOvLaminaSection> {
public:
    HRESULT create(IOvLaminaSection* sheet, IDispatch** out) override;
};

// The sheets: the sheet type's Sections collection, counted from 0 here
// and from 1 there.
class PageApiSupplier : public NamedApiCollectionItemSupplier {
public:
    PageApiSupplier(COvEnsembleViewer* control, PageApiFactory& factory) : _control(control), _factory(factory) {}
    ~PageApiSupplier() override;
    int count() override;
    HRESULT item(int index, IDispatch** out) override;
    HRESULT itemByName(BSTR name, IDispatch** out) override;
    HRESULT itemName(int index, BSTR* out) override;
    void detach() override;
    // Whether the sheet collection is held now (asked for once).
    bool ensurePages();

private:
    HRESULT _sheet(const VARIANT& index, IOvLaminaSection** sheet);
    // The sheet at a position from 0, as the collection counts them.
    HRESULT _sheetAt(int index, IOvLaminaSection** sheet);

    COvEnsembleViewer* _control;
    IOvCollection* _pages = nullptr;
    PageApiFactory& _factory;
};

class SectionApiFactory : public ApiFactory<OvSection> {
public:
    SectionApiFactory(OvPresenterMap& presenters, COvEnsembleViewer* control)
        : _presenters(presenters), _control(control)
    {
    }
    HRESULT create(OvSection* section, IDispatch** out) override;

private:
    OvPresenterMap& _presenters;
    COvEnsembleViewer* _control;
};

// The sections without the data sections ("com.orvane.kvt.Data").
class SectionApiSupplier : public NamedApiCollectionItemSupplier {
public:
    SectionApiSupplier(SectionApiFactory& factory, SectionMap& byName, OrderedSectionMap& inOrder)
        : _factory(factory), _byName(byName), _inOrder(inOrder)
    {
    }
    int count() override;
    HRESULT item(int index, IDispatch** out) override;
    // The key, then "\key\" forms, then a title exactly.
    HRESULT itemByName(BSTR name, IDispatch** out) override;
    HRESULT itemName(int index, BSTR* out) override;

private:
    SectionApiFactory& _factory;
    SectionMap& _byName;
    OrderedSectionMap& _inOrder;
};

class SectionTypeApiFactory : public ApiFactory<Presenter> {
public:
    explicit SectionTypeApiFactory(COvEnsembleViewer* control) : _control(control) {}
    HRESULT create(Presenter* presenter, IDispatch** out) override;

private:
    COvEnsembleViewer* _control;
};

// The section kinds in key order, the data kind left out.
class SectionTypeApiSupplier : public NamedApiCollectionItemSupplier {
public:
    SectionTypeApiSupplier(SectionTypeApiFactory& factory, OvPresenterMap& presenters)
        : _factory(factory), _presenters(presenters)
    {
    }
    int count() override;
    HRESULT item(int index, IDispatch** out) override;
    // The type name exactly, or "lamina" and "corpus" in any ASCII case.
    HRESULT itemByName(BSTR name, IDispatch** out) override;
    HRESULT itemName(int index, BSTR* out) override;
    Presenter* presenterAt(int index);

private:
    SectionTypeApiFactory& _factory;
    OvPresenterMap& _presenters;
};

// The registered path of a class's in-process server; without `wholePath`
// only its folder (up to the last "/"). E_FAIL without the key or value.
HRESULT GetClsidServerPath(REFCLSID clsid, BSTR* out, bool wholePath);
