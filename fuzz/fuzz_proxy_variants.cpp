// Bytes build VARIANTs of every type for the script proxies' Parent and
// puts, and names and positions for the collections' suppliers. Only
// HRESULTs come back; a value of another type unplugs; a by-reference
// address is only ever a live object of the kind its proxy takes, or null.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/Proxies.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "fuzz/ControlHarness.h"
#include "platform/com/ClassRegistry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns the input into a run of up to 64 calls on a command, a page and a document proxy, on the
// nested proxies reached from the last two, and on four collection suppliers. Reader deals out the
// bytes, one choosing the call and the next ones its arguments, and BuildVariant shapes the values
// for put_Parent. The control, its presenters and its sections are built once and shared by all
// inputs, while the proxies are made afresh for each. What an input leaves in the control's
// factories and in the log is therefore cleared before returning.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool more() const { return _at < _size; }
    // Past the end this gives 0 rather than failing, so an operation begun on the last byte still
    // gets all its arguments; more() is what ends the run.
    std::uint8_t byte() { return _at < _size ? _data[_at++] : 0; }
    std::int32_t word()
    {
        // The first byte is the highest: 0, 0, 1, 2 gives 258, while a lone last byte of 1 gives
        // 0x01000000. Unsigned arithmetic lets the top bit be shifted in before the cast makes it
        // a sign.
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return static_cast<std::int32_t>(v);
    }
    std::wstring name()
    {
        static const wchar_t alphabet[] = L"\\SDATAMabclamincorpus0123 .\\LAMINA";
        std::wstring out;
        const std::size_t length = byte() % 24;
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t b = byte();
            // The -1 keeps the literal's closing null out of the choice. Bytes from 200 up go in
            // as they are, so characters outside the alphabet turn up too.
            out.push_back(b < 200 ? alphabet[b % (sizeof alphabet / sizeof alphabet[0] - 1)] : static_cast<wchar_t>(b));
        }
        // A zero byte also lands here, so a name drawn from a spent input is exactly 300 x's.
        if (byte() % 16 == 0)
            out.append(300, L'x'); // long
        return out;
    }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

// The sections vector owns the section objects; the control's maps and the presenters are handed
// plain pointers to them, so the vector must keep them for as long as the control is used.
struct World {
    World()
    {
        control = MakeFuzzControl();
        control->RegisterCommands();
        // The presenters go in before the sections, because the loop below looks each one up by
        // kind and uses the pointer unchecked.
        for (const wchar_t* kind : {L"com.orvane.kvt.lamina", L"com.orvane.kvt.corpus", L"com.orvane.kvt.Data"}) {
            auto* presenter = new RecordingPresenter(log, "presenter");
            presenter->kind = KVTCore::KVTString(kind);
            control->m_presenters.emplace(KVTCore::KVTString(kind), presenter);
        }
        const struct {
            const char* id;
            const wchar_t* kind;
            double order;
        } rows[] = {{"S1", L"com.orvane.kvt.lamina", 1}, {"S2", L"com.orvane.kvt.lamina", 2},
                    {"M1", L"com.orvane.kvt.corpus", 3}, {"DATA", L"com.orvane.kvt.Data", 0}};
        for (const auto& row : rows) {
            sections.push_back(std::make_unique<RecordingSection>(log, row.id, KVTCore::KVTString(row.kind), row.order));
            RecordingSection* section = sections.back().get();
            // All four sections share this title while their ids differ, so a title does not tell
            // them apart, and "S1" is both an id and a title.
            section->title = KVTCore::KVTString(L"S1");
            control->m_sectionsByName.emplace(KVTCore::KVTString(std::wstring(row.id, row.id + std::char_traits<char>::length(row.id)).c_str()), section);
            control->m_sectionsInOrder.emplace(row.order, section);
            static_cast<RecordingPresenter*>(control->m_presenters[KVTCore::KVTString(row.kind)])->sections.push_back(section);
        }
        // Looked up only after RegisterCommands has run; the command proxy of each input is made
        // from this entry.
        entry = control->m_commandMap.find(L"OPEN");
    }

    OvCallLog log;
    COvEnsembleViewer* control = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    MasterCommandMapEntry* entry = nullptr;
};

World& world()
{
    // Built on first use and never deleted, so no destructor runs at exit and the pointers handed
    // out stay good between inputs.
    static World* w = new World;
    return *w;
}

// A VARIANT of the type the bytes choose; pointers are null or live
// objects; the bare by-reference form carries `byref` (the target's kind).
void BuildVariant(Reader& in, VARIANT& v, void* byref, IDispatch* live, LONG* cell)
{
    VariantInit(&v);
    const std::uint8_t kind = in.byte();
    // Both bytes are drawn before any branch, so each form uses them up, even the bare one that
    // ignores the base type. Bytes 1, 5, 4 give a bare reference carrying byref, and 1, 5, 3 the
    // same with null.
    const VARTYPE base = static_cast<VARTYPE>(in.byte() % 24);
    const std::uint8_t flags = kind % 4;
    if (flags == 1) { // bare VT_BYREF
        v.vt = VT_BYREF;
        v.byref = in.byte() % 3 == 0 ? nullptr : byref;
        return;
    }
    if (flags == 2) { // typed by reference (never the bare form): a live cell or null
        // VT_EMPTY is 0, so or-ing it with VT_BYREF would give the bare form, and a proxy could
        // then take the LONG cell for an object of its own kind. VT_I4 stands in for it.
        v.vt = static_cast<VARTYPE>(VT_BYREF | (base == VT_EMPTY ? static_cast<VARTYPE>(VT_I4) : base));
        v.byref = in.byte() % 3 == 0 ? nullptr : cell;
        return;
    }
    if (flags == 3) { // arrays: the proxies never look inside
        v.vt = static_cast<VARTYPE>(VT_ARRAY | base);
        v.parray = nullptr;
        return;
    }
    v.vt = base;
    switch (base) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // pdispVal shares its storage with punkVal, so one assignment serves both types. No
        // reference is added: the variant only borrows the object.
        v.pdispVal = in.byte() % 2 == 0 ? nullptr : live;
        break;
    case VT_BSTR:
        v.bstrVal = nullptr;
        break;
    default:
        // The shift spreads the number past the low 32 bits and leaves the lowest byte zero: a
        // word of 1 is stored as 256.
        v.llVal = static_cast<LONGLONG>(in.word()) << 8;
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    Reader in(data, size);
    KVTComPtr<IDispatch> commandMade, pageMade, documentMade;
    CreateCommandProxy(w.entry, commandMade.out());
    COvPageProxy::CreatePageProxy(w.sections[0]->script(), pageMade.out());
    COvDocumentProxy::CreateDocumentProxy(nullptr, w.control, documentMade.out());
    KVTComPtr<IOvComProxy> plugs[3];
    IDispatch* objects[3] = {commandMade.get(), pageMade.get(), documentMade.get()};
    // A proxy that was not made leaves its plug null, and the steps below pass over it.
    for (int i = 0; i < 3; ++i)
        if (objects[i] != nullptr)
            objects[i]->QueryInterface(IID_IOvComProxy, plugs[i].outVoid());
    KVTComPtr<IOvCommand> command;
    KVTComPtr<IOvPage> page;
    KVTComPtr<IOvDocument> document;
    if (objects[0] != nullptr)
        objects[0]->QueryInterface(IID_IOvCommand, command.outVoid());
    if (objects[1] != nullptr)
        objects[1]->QueryInterface(IID_IOvPage, page.outVoid());
    if (objects[2] != nullptr)
        objects[2]->QueryInterface(IID_IOvDocument, document.outVoid());
    KVTComPtr<IOvLaminaPage> nestedPage;
    KVTComPtr<IOvLaminaDocument> nestedDocument;
    if (page)
        page->QueryInterface(IID_IOvLaminaPage, nestedPage.outVoid());
    if (document)
        document->QueryInterface(IID_IOvLaminaDocument, nestedDocument.outVoid());

    // This pairs the same null and control that the document proxy was made from. It and the cell
    // last until the function returns, so their addresses hold for every step.
    OvDocumentProxyParent record{nullptr, w.control};
    LONG cell = 7;
    NamedApiCollectionItemSupplier* suppliers[] = {&w.control->m_commandSupplier, &w.control->m_sectionSupplier,
                                                   &w.control->m_sectionTypeSupplier, &w.control->m_pageSupplier};
    // Every step uses at least the byte for its operation, so the loop ends with the input or at
    // 64 steps, whichever comes first.
    for (int steps = 0; in.more() && steps < 64; ++steps) {
        const std::uint8_t op = in.byte() % 8;
        VARIANT v;
        switch (op) {
        case 0:
            BuildVariant(in, v, w.entry, objects[1], &cell);
            if (plugs[0])
                plugs[0]->put_Parent(v);
            break;
        case 1:
            // The section's byte is drawn before BuildVariant starts, as it is part of an
            // argument. Bytes 2, 0, 9, 1 after the operation pick section M1, a plain value,
            // VT_DISPATCH and the live pointer. The bare form is always null here.
            BuildVariant(in, v, nullptr, w.sections[in.byte() % 4]->script(), &cell);
            if (plugs[1])
                plugs[1]->put_Parent(v);
            break;
        case 2:
            BuildVariant(in, v, &record, objects[1], &cell);
            if (plugs[2])
                plugs[2]->put_Parent(v);
            break;
        case 3: {
            // The nested proxies take only their own parents' kind.
            BuildVariant(in, v, nullptr, objects[in.byte() % 3], &cell);
            KVTComPtr<IOvComProxy> nested;
            // The choosing byte is drawn only if there is a nested page; an odd one goes to the
            // document.
            if (nestedPage && in.byte() % 2 == 0)
                nestedPage->QueryInterface(IID_IOvComProxy, nested.outVoid());
            else if (nestedDocument)
                nestedDocument->QueryInterface(IID_IOvComProxy, nested.outVoid());
            if (nested)
                nested->put_Parent(v);
            break;
        }
        case 4:
            if (command) {
                // The cast keeps the low 16 bits, so the puts also get values that are neither
                // VARIANT_TRUE (-1) nor VARIANT_FALSE (0), such as 2.
                const VARIANT_BOOL value = static_cast<VARIANT_BOOL>(in.word());
                VARIANT_BOOL out = 0;
                command->put_Enabled(value);
                command->put_Toggled(value);
                command->put_Visible(value);
                command->get_Enabled(&out);
                command->get_TriState(&out);
                command->get_Enabled(nullptr);
            }
            break;
        case 5:
            if (page) {
                BSTR text = nullptr;
                double order = 0;
                int height = 0;
                page->get_Name(&text);
                // SysFreeString takes null, so a getter that gives no text needs no test.
                SysFreeString(text);
                page->get_Order(&order);
                page->get_ThumbnailHeight(&height);
                KVTComPtr<IDispatch> object;
                page->get_Collections(object.out());
                page->get_Paper(object.out());
                page->get_ObjectNodes(nullptr);
            }
            if (nestedPage) {
                double order = 0;
                nestedPage->get_PlotOrder(&order);
            }
            if (nestedDocument) {
                KVTComPtr<IDispatch> object;
                nestedDocument->get_Pages(object.out());
            }
            if (document) {
                BSTR text = nullptr;
                document->get_SourcePath(&text);
                SysFreeString(text);
                KVTComPtr<IDispatch> object;
                document->get_Pages(object.out());
                document->put_SourcePath(nullptr);
            }
            break;
        case 6: {
            NamedApiCollectionItemSupplier* supplier = suppliers[in.byte() % 4];
            // Any 32-bit value can come up, negative ones included, and the same index goes to
            // both item and itemName.
            const int index = in.word();
            KVTComPtr<IDispatch> object;
            supplier->item(index, object.out());
            BSTR text = nullptr;
            supplier->itemName(index, &text);
            SysFreeString(text);
            supplier->item(index, nullptr);
            supplier->count();
            break;
        }
        default: {
            NamedApiCollectionItemSupplier* supplier = suppliers[in.byte() % 4];
            const std::wstring name = in.name();
            KVTBstr text(name.c_str());
            KVTComPtr<IDispatch> object;
            // Only the toolkit's memory exception is accepted from a lookup by name; any other
            // leaves the function and ends the run.
            try {
                supplier->itemByName(in.byte() % 8 == 0 ? nullptr : text.get(), object.out());
            } catch (const KVTCore::KVTMemoryException&) {
            }
            break;
        }
        }
        // This must not be VariantClear: that would release objects the variant only borrowed, and
        // after the operations that build no variant it would read a type never set.
        VariantInit(&v);
    }
    // The factories let go of what this input made.
    w.control->m_commandFactory.clear();
    w.control->m_pageFactory.clear();
    w.control->m_sectionFactory.clear();
    w.control->m_sectionTypeFactory.clear();
    w.log.clear(); // the stand-ins' call log would grow across inputs
    return 0;
}
