/*
 * Keeps the content browser's list of sections in step with the viewer and carries the user's
 * choices back to it. Viewer events arrive in the on... methods, which add, rebuild or clear
 * entries and then send a message to the handlers so that the panes follow. Entries are owned once
 * but reached through two maps, by order and by name, and through the picks, so all three must
 * change together. The list is changed under both mediators' locks, which are given up before a
 * message is sent. Activation and deletion go the other way, through calls on the viewer and its
 * editor.
 */
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"

#include "EnsembleViewer/shell/EventRecord.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Property.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/ClassCast.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/posix/FileSystem.h"
#include "kvtcore/Stream.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/imaging/ImagingServices.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

using KVTCore::KVTString;

namespace OvUiFramework {

namespace {

constexpr const char* SheetType = "com.orvane.kvt.lamina";
constexpr const char* ModelType = "com.orvane.kvt.corpus";
constexpr const char* DataType = "com.orvane.kvt.Data";
// In the viewer's ACTIVEPANE state this bit is cleared when a data entry is active and set when
// another kind is; _markActive does both.
constexpr std::uint32_t ActivePaneDataBit = 2;

// Section types compare without ASCII case here.
bool SameType(const KVTString& type, const char* ascii, const wchar_t* exact) noexcept
{
    const wchar_t* text = type;
    // A type spelled as the kinds spell theirs is the same units: one
    // library compare before the walk that folds case.
    const std::size_t length = std::strlen(ascii);
    if (type.unitCount() != length)
        return false;
    if (type.holdsUnits(exact, length))
        return true;
    std::size_t i = 0;
    for (; ascii[i] != 0; ++i) {
        if (i >= type.unitCount())
            return false;
        wchar_t a = text[i];
        // Only A to Z are folded, by adding 32: 'C' (67) becomes 'c' (99). Other units must match
        // exactly.
        char b = ascii[i];
        if (a >= L'A' && a <= L'Z')
            a = static_cast<wchar_t>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b + 32);
        if (a != static_cast<wchar_t>(b))
            return false;
    }
    return i == type.unitCount();
}

// A copy of the text into a BSTR field; the old one freed. Memory running
// out leaves the field as it was and answers false.
bool Assign(BSTR& field, const wchar_t* text, std::size_t units)
{
    // The length is given, so null units inside the text survive. The copy is made before the old
    // string is freed, which also allows a text that lies in the field itself.
    BSTR copy = SysAllocStringLen(text != nullptr ? text : L"", static_cast<UINT>(units));
    if (copy == nullptr)
        return false;
    SysFreeString(field);
    field = copy;
    return true;
}
bool Assign(BSTR& field, const KVTString& text) { return Assign(field, text, text.unitCount()); }
bool Assign(BSTR& field, const std::wstring& text) { return Assign(field, text.c_str(), text.size()); }

bool IsText(const VARIANT& value) { return value.vt == VT_BSTR; }

// The placeholders' pixels, decoded once for each file as it stands (its
// identity tells a change): every browser reads the same few files when its
// control starts. Any user-interface thread.
struct KeptPlaceholder {
    std::wstring path;
    std::uint64_t identity[5];
    std::shared_ptr<const OvUiBitmap> image;
};

std::mutex& KeptPlaceholdersLock()
{
    static std::mutex lock;
    return lock;
}

// To be touched only with KeptPlaceholdersLock held, as the list is shared by the browsers of all
// threads.
std::vector<KeptPlaceholder>& KeptPlaceholders()
{
    static std::vector<KeptPlaceholder> kept;
    return kept;
}

// Null when the file cannot be decoded. The intermediate GDI bitmap is deleted here, and the image
// is what remains.
std::shared_ptr<const OvUiBitmap> DecodedPlaceholder(const std::wstring& path, HDC screen)
{
    HBITMAP bitmap = nullptr;
    if (ImagingServices::CreateCompatibleBitmap(path.c_str(), screen, &bitmap) < 0)
        return nullptr;
    std::shared_ptr<const OvUiBitmap> image(OvUiBitmap::FromBitmap(bitmap));
    DeleteObject(bitmap);
    return image;
}

std::shared_ptr<const OvUiBitmap> PlaceholderImage(const std::wstring& path, HDC screen)
{
    std::uint64_t identity[5];
    // Without an identity a later change of the file could not be noticed, so the image is decoded
    // for this caller and not kept.
    if (!KVTCore::KVTFileSystem::PathIdentity(KVTString(path.c_str()), identity))
        return DecodedPlaceholder(path, screen);
    {
        std::lock_guard<std::mutex> hold(KeptPlaceholdersLock());
        for (const KeptPlaceholder& kept : KeptPlaceholders())
            if (kept.path == path && std::equal(std::begin(identity), std::end(identity), std::begin(kept.identity)))
                return kept.image;
    }
    // Decoded outside the lock, so a slow file does not hold up other threads. Two threads may
    // decode the same file at once; the later one then replaces the kept image.
    std::shared_ptr<const OvUiBitmap> image = DecodedPlaceholder(path, screen);
    if (image == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(KeptPlaceholdersLock());
    std::vector<KeptPlaceholder>& all = KeptPlaceholders();
    auto at = std::find_if(all.begin(), all.end(), [&](const KeptPlaceholder& kept) { return kept.path == path; });
    try {
        // One entry for each path: a changed file overwrites the identity and image of its old
        // entry. Browsers still using the old image keep it alive through their shared pointers.
        if (at == all.end())
            at = all.insert(all.end(), KeptPlaceholder{path, {}, nullptr});
        std::copy(std::begin(identity), std::end(identity), std::begin(at->identity));
        at->image = image;
    } catch (const std::bad_alloc&) {
        // Not kept: the next start decodes the file again.
    }
    return image;
}

} // namespace

// Both content mediators' locks, thumbnails first, released in the same
// order.
class ContentBrowserProcessor::BothLocks {
public:
    explicit BothLocks(ContentBrowserProcessor& owner)
        : _first(owner._thumbnailMediator), _second(owner._listMediator)
    {
    }
    // Members are destroyed in reverse order, which would release the list's lock first. Releasing
    // the thumbnails' lock here keeps the order stated above.
    ~BothLocks() { _first.release(); }

private:
    OvMediatorLock _first;
    OvMediatorLock _second;
};

ContentBrowserProcessor::~ContentBrowserProcessor()
{
    // The handlers are told while the entries still exist. An exception must not leave a
    // destructor, so one from a handler is dropped and the freeing below still takes place.
    try {
        ContentShutdownMessage shutdown;
        DispatchToHandlers(shutdown, _dispatcher);
        _shutdown();
    } catch (...) {
    }
    _freePlaceholders();
    _clear();
    SysFreeString(_currentSectionName);
    SysFreeString(_activeDataName);
    SysFreeString(_activeGraphicName);
}

bool ContentBrowserProcessor::setViewer(IEnsembleViewer* viewer)
{
    // The base comes first, because the locale module and the placeholder folder are both asked of
    // the viewer it stores.
    OvProcessorBase::setViewer(viewer);
    if (viewer == nullptr)
        return true;
    HMODULE module = _localeModule();
    _unitTexts[0] = LoadLocaleString(module, InchText);
    _unitTexts[1] = LoadLocaleString(module, MillimetreText);
    _loadPlaceholders();
    return true;
}

HMODULE ContentBrowserProcessor::_localeModule()
{
    HMODULE module = viewer() != nullptr ? viewer()->localeResourceModule() : nullptr;
    return module != nullptr ? module : OvModuleResourceHandle();
}

void ContentBrowserProcessor::_loadPlaceholders()
{
    // The old ones go before anything can fail. After an early return the slots are empty, and a
    // section is then listed only if its own thumbnail can be decoded.
    _freePlaceholders();
    KVTComPtr<IOvEnsembleViewerPrivate> priv;
    // The private interface is only tested for here; the folder itself is read through _call.
    if (!ovViewer() || FAILED(ovViewer()->QueryInterface(IID_IOvEnsembleViewerPrivate, priv.outVoid())) || !priv)
        return;
    KVTVariant folder;
    if (FAILED(_call(L"ConfigDir", OvGet, {}, &folder)) || folder.vt != VT_BSTR || folder.bstrVal == nullptr)
        return;
    HDC screen = GetDC(GetDesktopWindow());
    // _loadThumbnail relies on the order of the slots: 0 for sheets and other kinds, 1 for models,
    // 2 for data, 3 for animated models.
    for (std::size_t i = 0; i < _placeholders.size(); ++i) {
        // The folder as the viewer gives it, ending in its separator.
        const std::wstring path = std::wstring(folder.bstrVal, SysStringLen(folder.bstrVal)) + PlaceholderFiles[i];
        std::shared_ptr<const OvUiBitmap> image = PlaceholderImage(path, screen);
        const BITMAP* header = image != nullptr ? &image->header : nullptr;
        // The pixels are shared between browsers, but each processor makes and deletes its own GDI
        // bitmap. A file that fails leaves its slot null without stopping the others.
        _placeholders[i] = header != nullptr ? CreateBitmap(header->bmWidth, header->bmHeight, header->bmPlanes,
                                                            header->bmBitsPixel, image->bits)
                                             : nullptr;
        if (_placeholders[i] != nullptr)
            _placeholderImages[i] = std::move(image);
    }
    ReleaseDC(GetDesktopWindow(), screen);
}

void ContentBrowserProcessor::_freePlaceholders() noexcept
{
    for (HBITMAP& bitmap : _placeholders) {
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        bitmap = nullptr;
    }
    // Entries still showing one keep its pixels.
    for (auto& image : _placeholderImages)
        image.reset();
}

HRESULT ContentBrowserProcessor::_call(const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments,
                                       VARIANT* result)
{
    return _callViewer(name, access, arguments, result);
}

// Takes the first mediator of each type and keeps it: one found earlier is not replaced until
// _forgetMediators has run.
void ContentBrowserProcessor::_findMediators(std::vector<OvUiMediator*>& list)
{
    if (_thumbnailMediator == nullptr)
        for (OvUiMediator* mediator : list)
            if (auto* found = dynamic_cast<ContentThumbnailMediator*>(mediator)) {
                _thumbnailMediator = found;
                break;
            }
    if (_listMediator == nullptr)
        for (OvUiMediator* mediator : list)
            if (auto* found = dynamic_cast<ContentListMediator*>(mediator)) {
                _listMediator = found;
                break;
            }
}

void ContentBrowserProcessor::_forgetMediators()
{
    _thumbnailMediator = nullptr;
    _listMediator = nullptr;
}

void ContentBrowserProcessor::_registerMediators()
{
    if (_thumbnailMediator != nullptr)
        _thumbnailMediator->registerHandlers(_dispatcher);
    if (_listMediator != nullptr)
        _listMediator->registerHandlers(_dispatcher);
}

void ContentBrowserProcessor::_unregisterMediators()
{
    if (_thumbnailMediator != nullptr)
        _thumbnailMediator->unregisterHandlers(_dispatcher);
    if (_listMediator != nullptr)
        _listMediator->unregisterHandlers(_dispatcher);
}

// One bit for each viewer event that has an on... method below; an event handled there but left
// out here would not be asked for.
std::uint32_t ContentBrowserProcessor::_hookedEvents() const
{
    return ViewerEventReceiver::BeginLoadItem | ViewerEventReceiver::UnloadItem | ViewerEventReceiver::UpdateUiItem |
           ViewerEventReceiver::EndLoadItem;
}

void ContentBrowserProcessor::_clearContent()
{
    BothLocks hold(*this);
    _clear();
}

// Takes no lock itself: _clearContent and the SECTIONS update hold both locks around it, while the
// destructor calls it after the shutdown.
void ContentBrowserProcessor::_clear() noexcept
{
    for (auto& [order, item] : _itemsByOrder) {
        // Must come before _freeKindLooks: the icon is compared with the kinds' shared ones, and
        // without them a shared bitmap would be taken for the entry's own and deleted twice.
        _dropIcon(*item);
        delete item;
    }
    _itemsByOrder.clear();
    _itemsByName.clear();
    _picks.clear();
    _freeKindLooks();
}

ContentBrowserProcessor::Kind ContentBrowserProcessor::_kindOf(OvSection* section)
{
    KVTString type;
    section->getType(type); // its answer is not looked at: a failure leaves no type
    if (SameType(type, SheetType, KVTToolkit::KVTLaminaSectionType))
        return Sheet;
    if (SameType(type, ModelType, KVTToolkit::KVTCorpusSectionType))
        return Model;
    if (SameType(type, DataType, KVTToolkit::KVTDataSectionType))
        return Data;
    return Other;
}

// Searches in display order, so of several entries whose names match, the first one shown is
// returned.
ContentBrowserItem* ContentBrowserProcessor::_firstNamed(BSTR name) const
{
    for (const auto& [order, item] : _itemsByOrder)
        if (OvNameEquals(item->name, name))
            return item;
    return nullptr;
}

// Makes each index the entry's place in display order again. With orders 1 and 3 present, a new
// entry of order 2 starts with index 2; this gives it 1 and moves the last to 2.
void ContentBrowserProcessor::_renumber() noexcept
{
    std::int32_t index = 0;
    for (auto& [order, item] : _itemsByOrder)
        item->index = index++;
}

// Takes the entry out of both maps and the picks before deleting it. The maps are searched by
// pointer, since several entries may share an order, and an entry not yet in the name map is
// allowed. The others' indexes are not touched.
void ContentBrowserProcessor::_remove(ContentBrowserItem* item) noexcept
{
    for (auto at = _itemsByOrder.begin(); at != _itemsByOrder.end(); ++at)
        if (at->second == item) {
            _itemsByOrder.erase(at);
            break;
        }
    for (auto at = _itemsByName.begin(); at != _itemsByName.end(); ++at)
        if (at->second == item) {
            _itemsByName.erase(at);
            break;
        }
    _picks.remove(item);
    _dropIcon(*item);
    delete item;
    if (_itemsByOrder.empty())
        _freeKindLooks();
}

// Adds one section, or returns null when it is null, unreadable, already listed or cannot be
// filled. On success, appended tells whether the entry stands last, in which case no other index
// has moved.
ContentBrowserItem* ContentBrowserProcessor::_addSection(OvSection* section, bool& appended)
{
    appended = false;
    KVTString name;
    if (section == nullptr || FAILED(section->getId(name)))
        return nullptr;
    // Sections mostly come in name order: the last name is asked first.
    auto byName = _itemsByName.end();
    // If the last name is "b", a new "c" goes to the end without a search. A new "b" is looked up,
    // found equal and turned away as a duplicate.
    if (!_itemsByName.empty() && !(std::prev(byName)->first < name)) {
        byName = _itemsByName.lower_bound(name);
        if (byName != _itemsByName.end() && !(name < byName->first))
            return nullptr;
    }
    KVTString title;
    double order = 0;
    if (FAILED(section->getTitle(title)) || FAILED(section->getOrder(order)))
        return nullptr;
    // Made with its name and title: no empty texts made to be replaced.
    auto owned = std::make_unique<ContentBrowserItem>(
        this, this, this, std::wstring_view(static_cast<const wchar_t*>(name), name.unitCount()),
        std::wstring_view(static_cast<const wchar_t*>(title), title.unitCount()));
    ContentBrowserItem* item = owned.get();
    // Right as it stands for an entry that ends up last; _renumber corrects it otherwise.
    item->index = static_cast<std::int32_t>(_itemsByOrder.size());
    // Inserted after the entries of an equal order.
    auto placed = _itemsByOrder.insert({order, item});
    owned.release();
    try {
        // The hint is still good, as the name map has not changed since it was found. The name can
        // be moved away because the entry has its own copy.
        _itemsByName.emplace_hint(byName, std::move(name), item);
    } catch (...) {
        // Nothing has been renumbered at this point, so taking the entry out leaves the other
        // indexes correct.
        _remove(item);
        throw;
    }
    appended = std::next(placed) == _itemsByOrder.end();
    if (!appended)
        _renumber();
    bool filled = false;
    try {
        // Filling may load resources and throw while both maps already hold the entry, so a
        // failure has to undo the insertion as well.
        filled = _fill(section, *item, _kindOf(section));
    } catch (...) {
        _remove(item);
        _renumber();
        throw;
    }
    if (!filled) {
        // Removed again: the others close the gap.
        _remove(item);
        _renumber();
        appended = false;
        return nullptr;
    }
    return item;
}

// False only when a replacement title cannot be copied or no thumbnail results. Missing paper data
// or properties leave the entry listed without them.
bool ContentBrowserProcessor::_fill(OvSection* section, ContentBrowserItem& item, Kind kind)
{
    if (std::wstring title; _classicDocumentTitle(title) && !Assign(item.title, title))
        return false;
    if (kind == Sheet)
        _paperText(section, item);
    _readProperties(section, item, kind);
    return _loadThumbnail(section, item, kind) && item.thumbnail != nullptr;
}

namespace {

// One decimal of a value, as "%1.1f" writes it. A value whose tenths are a
// whole number below 2^53 is that number exactly, with nothing to round,
// and is written as one; others by the library's conversion.
char* PaperNumber(char* at, char* end, double value)
{
    const double tenths = value * 10;
    // For 8.5 the tenths are 85, a whole number, and "8.5" is written from its digits. For 8.27
    // they are 82.7, so the library rounds and writes "8.3". Negative values also go to the
    // library.
    if (tenths >= 0 && tenths < 9007199254740992.0 && tenths == static_cast<double>(static_cast<std::uint64_t>(tenths))) {
        const std::uint64_t whole = static_cast<std::uint64_t>(tenths);
        char reversed[24];
        int length = 0;
        // The last digit is kept for after the point. The test on length makes the loop run at
        // least once, so 0 is written as "0.0" and not ".0".
        for (std::uint64_t left = whole / 10; length == 0 || left != 0; left /= 10)
            reversed[length++] = static_cast<char>('0' + left % 10);
        // Room is needed for the digits, the point and one decimal.
        if (end - at < length + 2)
            return nullptr;
        while (length != 0)
            *at++ = reversed[--length];
        *at++ = '.';
        *at++ = static_cast<char>('0' + whole % 10);
        return at;
    }
    const std::to_chars_result written = std::to_chars(at, end, value, std::chars_format::fixed, 1);
    return written.ec == std::errc() ? written.ptr : nullptr;
}

} // namespace

// Answers false when the section is not a sheet or its paper cannot be read. The text is written
// only after the last check, so a failure leaves it as it was.
bool OvSheetPaperText(OvSection* section, const std::wstring& inchText, const std::wstring& millimetreText,
                      std::wstring& text)
{
    // Asked of every sheet the browser lists.
    auto* sheet = KVTCore::KVTClassCast<OvLaminaSection>(section);
    KVTComPtr<IUnknown> object;
    KVTComPtr<IOvPaper> paper;
    if (sheet == nullptr || FAILED(sheet->getPaper(object.out())) || !object ||
        FAILED(object->QueryInterface(IID_IOvPaper, paper.outVoid())) || !paper)
        return false;
    double width = 0, height = 0;
    LONG units = 0;
    if (FAILED(paper->get_Width(&width)) || FAILED(paper->get_Height(&height)) || FAILED(paper->get_Units(&units)))
        return false;
    // "%1.1f x %1.1f", written without the formatter's parsing. Room for
    // any two doubles (one decimal of DBL_MAX takes 311 characters).
    char digits[720];
    char* const end = digits + sizeof digits;
    char* at = PaperNumber(digits, end, width);
    if (at == nullptr || end - at < 3)
        return false;
    std::memcpy(at, " x ", 3);
    at = PaperNumber(at + 3, end, height);
    if (at == nullptr)
        return false;
    // A width of 8.5 and height of 11 with units 1 give "8.5 x 11.0", a space and the inch text.
    // Units other than 1 and 2 leave the bare numbers.
    const std::wstring* unit = units == 1 ? &inchText : units == 2 ? &millimetreText : nullptr;
    const std::size_t written = static_cast<std::size_t>(at - digits);
    text.reserve(written + (unit != nullptr ? unit->size() + 1 : 0));
    // Widened in place: an assign from narrow characters makes a string of
    // its own first.
    text.resize(written);
    // The buffer holds only ASCII, so each character widens to the same value.
    std::copy(digits, at, text.begin());
    if (unit != nullptr)
        text.append(1, L' ').append(*unit);
    return true;
}

void ContentBrowserProcessor::_paperText(OvSection* section, ContentBrowserItem& item)
{
    // Written into text kept from the sheet before: one block a sheet, the
    // entry's own.
    if (OvSheetPaperText(section, _unitTexts[0], _unitTexts[1], _paperScratch))
        Assign(item.paperText, _paperScratch);
}

// Takes description, icon and label from the section's properties and fills a missing icon or
// label from the defaults of its kind.
void ContentBrowserProcessor::_readProperties(OvSection* section, ContentBrowserItem& item, Kind kind)
{
    bool iconFound = false, labelFound = false;
    // A walk in key order builds the section's key index and an iterator:
    // most sections hold no property, and then there is nothing to find.
    KVTToolkit::KVTSection* toolkit = section->getToolkitSection();
    if (toolkit != nullptr && toolkit->propertyCount() != 0) {
        std::unique_ptr<KVTCore::KVTIterator<KVTToolkit::KVTProperty*>> walk(toolkit->getProperties(KVTString()));
        int met = 0;
        // Stops once three of the known names have been met; other properties are passed over
        // without counting.
        for (; walk && walk->valid() && met < 3; walk->next()) {
            KVTToolkit::KVTProperty* property = walk->get();
            if (property == nullptr)
                continue;
            const KVTString& name = property->name();
            if (name == L"description") {
                Assign(item.description, property->value());
                ++met;
            } else if (name == L"_LabelIconResourceID") {
                // An empty resource name counts as met but finds no icon, so the kind's is used
                // below. So does a name whose image cannot be loaded.
                if (property->value().unitCount() != 0) {
                    _dropIcon(item);
                    item.labelIcon = _labelIcon(section, property->value());
                    iconFound = item.labelIcon != nullptr;
                }
                ++met;
            } else if (name == L"_Label") {
                Assign(item.label, property->value());
                // An empty label is treated as absent and gives way to the kind's label.
                labelFound = property->value().unitCount() != 0;
                ++met;
            }
        }
    }
    if (iconFound && labelFound) {
        // The switch below is skipped on this path, so the data mark has to be set here too.
        item.isData = kind == Data;
        return;
    }
    UINT icon = 0, label = 0;
    switch (kind) {
    case Sheet:
        icon = SheetIcon, label = SheetLabel;
        break;
    case Model: {
        auto* model = dynamic_cast<OvCorpusSection*>(section);
        const bool animated = model != nullptr && model->hasAnimation();
        icon = animated ? AnimationIcon : ModelIcon;
        label = animated ? AnimationLabel : ModelLabel;
        break;
    }
    case Data:
        icon = DataIcon, label = DataLabel;
        item.isData = true;
        break;
    case Other:
        // Such a section has no defaults; it keeps just what its properties gave.
        return;
    }
    const KindLook& look = _kindLook(icon, label);
    if (!iconFound) {
        _dropIcon(item);
        // Borrowed from the kind's look, not copied: _dropIcon recognises the handle and leaves it
        // undeleted.
        item.labelIcon = look.icon;
    }
    if (!labelFound)
        Assign(item.label, look.label);
}

// Looks are told apart by module as well as by the two resource numbers, so a change of locale
// module loads new ones. A bitmap that fails to load is kept as null and not tried again.
const ContentBrowserProcessor::KindLook& ContentBrowserProcessor::_kindLook(UINT icon, UINT label)
{
    HMODULE module = _localeModule();
    for (const KindLook& look : _kindLooks)
        if (look.module == module && look.iconId == icon && look.labelId == label)
            return look;
    // Loaded once for every entry of the kind; freed when no entry is left.
    KindLook look{module, icon, label, nullptr, LoadLocaleString(module, label)};
    look.icon = LoadBitmapW(module, MAKEINTRESOURCEW(static_cast<WORD>(icon)));
    try {
        return _kindLooks.emplace_back(std::move(look));
    } catch (...) {
        // The look never reached the list, so no one else would delete its bitmap.
        if (look.icon != nullptr)
            DeleteObject(look.icon);
        throw;
    }
}

// Lets go of the entry's icon, deleting it only when the entry owns it, as it does one made by
// _labelIcon.
void ContentBrowserProcessor::_dropIcon(ContentBrowserItem& item) noexcept
{
    if (item.labelIcon == nullptr)
        return;
    for (const KindLook& look : _kindLooks)
        if (look.icon == item.labelIcon) {
            item.labelIcon = nullptr; // the kind's, not the entry's
            return;
        }
    DeleteObject(std::exchange(item.labelIcon, nullptr));
}

// To be called only when no entry still refers to these icons, since their handles are dead
// afterwards.
void ContentBrowserProcessor::_freeKindLooks() noexcept
{
    for (const KindLook& look : _kindLooks)
        if (look.icon != nullptr)
            DeleteObject(look.icon);
    _kindLooks.clear();
}

// The bitmap returned belongs to the caller. Null, for a resource that is missing, not an image or
// not decodable, makes _readProperties use the kind's icon.
HBITMAP ContentBrowserProcessor::_labelIcon(OvSection* section, const KVTString& resourceId)
{
    KVTToolkit::KVTSection* toolkit = section->getToolkitSection();
    auto* image = toolkit != nullptr ? dynamic_cast<KVTToolkit::KVTImageResource*>(
                                           toolkit->findResourceByObjectID(resourceId))
                                     : nullptr;
    if (image == nullptr)
        return nullptr;
    std::unique_ptr<KVTCore::KVTInputStream> stream;
    try {
        stream.reset(image->getInputStream(false));
    } catch (...) {
        // A stream that cannot be opened costs only the special icon; let through, the exception
        // would make _addSection remove the entry.
        return nullptr;
    }
    HBITMAP bitmap = nullptr;
    if (!stream)
        return nullptr;
    HDC screen = GetDC(GetDesktopWindow());
    if (ImagingServices::CreateCompatibleBitmap(*stream, screen, &bitmap) < 0)
        bitmap = nullptr;
    ReleaseDC(GetDesktopWindow(), screen);
    return bitmap;
}

// Uses the section's own thumbnail, from its stream or else its file, and falls back to the
// placeholder of its kind. False means that neither gave an image.
bool ContentBrowserProcessor::_loadThumbnail(OvSection* section, ContentBrowserItem& item, Kind kind)
{
    std::size_t which = 0;
    if (kind == Model) {
        auto* model = dynamic_cast<OvCorpusSection*>(section);
        which = model != nullptr && model->hasAnimation() ? 3 : 1;
    } else if (kind == Data) {
        which = 2;
    }
    HBITMAP placeholder = _placeholders[which];
    // Starts as the placeholder, so a section with neither stream nor file keeps it. A failed
    // decoding sets null instead, which is sorted out below.
    HBITMAP working = placeholder;
    {
        // The screen's DC only for a thumbnail to decode: most sections
        // have none.
        struct Screen {
            HDC dc = nullptr;
            // Fetched on first use and then reused; the destructor gives it back at the end of
            // this block.
            HDC get() { return dc != nullptr ? dc : (dc = GetDC(GetDesktopWindow())); }
            ~Screen()
            {
                if (dc != nullptr)
                    ReleaseDC(GetDesktopWindow(), dc);
            }
        } screen;
        KVTCore::KVTInputStream* raw = nullptr;
        KVTString path;
        if (SUCCEEDED(section->getThumbnailStream(raw)) && raw != nullptr) {
            std::unique_ptr<KVTCore::KVTInputStream> stream(raw);
            // A stream that is there but cannot be decoded does not lead to the file being tried;
            // the placeholder takes over.
            if (ImagingServices::CreateCompatibleBitmap(*stream, screen.get(), &working) < 0)
                working = nullptr;
        } else {
            // Frees a stream left behind by a call that reported failure; deleting null does
            // nothing.
            delete raw;
            if (SUCCEEDED(section->getThumbnailFile(path)) &&
                ImagingServices::CreateCompatibleBitmap(path, screen.get(), &working) < 0)
                working = nullptr;
        }
    }
    if (working == nullptr) {
        if (placeholder == nullptr)
            return false;
        working = placeholder;
    }
    delete item.thumbnail;
    // A placeholder's pixels are shared, not copied for each entry.
    item.thumbnail = working == placeholder && _placeholderImages[which] != nullptr
                         ? OvUiBitmap::Sharing(_placeholderImages[which])
                         : OvUiBitmap::FromBitmap(working);
    // A decoded bitmap was made for this call alone, while the placeholder is the processor's and
    // serves other entries.
    if (working != placeholder)
        DeleteObject(working);
    return item.thumbnail != nullptr;
}

// Data and graphic entries have separate active names and indexes, so activating a data entry
// leaves the active graphic one remembered. The viewer's pane state and focus then follow the
// entry.
void ContentBrowserProcessor::_markActive(ContentBrowserItem* item)
{
    if (item->isData) {
        Assign(_activeDataName, item->name, SysStringLen(item->name));
        _activeDataIndex = item->index;
    } else {
        Assign(_activeGraphicName, item->name, SysStringLen(item->name));
        _activeGraphicIndex = item->index;
    }
    KVTVariant pane, state;
    pane.vt = VT_BSTR;
    pane.bstrVal = SysAllocString(L"ACTIVEPANE");
    if (pane.bstrVal != nullptr && SUCCEEDED(_call(L"CommandState", OvGet, {pane}, &state)) &&
        SUCCEEDED(VariantChangeType(&state, &state, 0, VT_I4))) {
        const LONG was = state.lVal;
        // From a state of 3 a data entry gives 1, and another entry turns 1 back into 3. The other
        // bits are kept, and the state is written only when it differs.
        const LONG now = item->isData ? (was & ~static_cast<LONG>(ActivePaneDataBit))
                                      : (was | static_cast<LONG>(ActivePaneDataBit));
        if (now != was) {
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_I4;
            value.lVal = now;
            _call(L"CommandState", OvPut, {pane, value}, nullptr);
        }
    }
    if (viewer() != nullptr)
        if (OvSection* section = viewer()->FindSection(item->name))
            viewer()->focusSection(section);
}

// Posts to the client window how many data entries there are and which of them is active, counted
// from 1. For a sheet and two data entries with the last active, that is count 2 and position 2;
// position 0 means none is active.
void ContentBrowserProcessor::_updateDataCount()
{
    LONG count = 0, position = 0;
    for (const auto& [order, item] : _itemsByOrder) {
        if (!item->isData)
            continue;
        ++count;
        if (item->index == _activeDataIndex)
            position = count;
    }
    KVTVariant window;
    // The handle comes as a number and is widened to 64 bits. Without a window there is no one to
    // tell, and no record is made.
    if (FAILED(_call(L"_ClientWindow", OvGet, {}, &window)) ||
        FAILED(VariantChangeType(&window, &window, 0, VT_UI8)) || window.ullVal == 0)
        return;
    HRESULT made = S_OK;
    OvViewerEventRecord* record = OvViewerEventRecord::named(L"UPDATEDATACOUNT", made);
    if (record == nullptr)
        return;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = count;
    record->setData(value);
    value.lVal = position;
    record->setState(value);
    HWND target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.ullVal));
    // A posted record is left to the window that receives the message; if posting fails it is
    // still ours and is deleted.
    if (!PostMessageW(target, WM_VIEWER_UPDATEUIITEM, 0, reinterpret_cast<LPARAM>(record)))
        delete record;
}

// Makes the entry the viewer's current section. The viewer navigates and saves its history first,
// then the entry is marked active, and the handlers hear of it last. Only a null entry gives
// false.
bool ContentBrowserProcessor::activate(ContentBrowserItem* item)
{
    if (item == nullptr)
        return false;
    // Animation is stopped only on a change of section; activating the current one again lets it
    // run on.
    if (!OvNameEquals(item->name, _currentSectionName)) {
        NotifyAnimationMessage stop(0);
        DispatchToHandlers(stop, _dispatcher);
        Assign(_currentSectionName, item->name, SysStringLen(item->name));
    }
    if (ovViewer()) {
        // The name travels escaped: "&", "=" or "%" in it add no parameter.
        OvUrlParameters link;
        link.set(L"section", std::wstring(item->name, SysStringLen(item->name)));
        KVTVariant url;
        url.vt = VT_BSTR;
        url.bstrVal = SysAllocString((L"?" + link.serialize()).c_str());
        if (url.bstrVal != nullptr)
            _call(L"NavigateToUrl", OvMethod, {url}, nullptr);
        _call(L"_SaveHistory", OvMethod, {}, nullptr);
        _markActive(item);
        ContentActivatedMessage activated(item);
        DispatchToHandlers(activated, _dispatcher);
    }
    return true;
}

bool ContentBrowserProcessor::processPicks()
{
    // An entry picked twice is reduced to one before the handlers are told.
    _picks.unique();
    ContentSelectedMessage selected;
    DispatchToHandlers(selected, _dispatcher);
    return true;
}

// Asks the editor to delete the picked sections. The entries themselves are not removed here.
bool ContentBrowserProcessor::deleteContent()
{
    NotifyAnimationMessage stop(0);
    DispatchToHandlers(stop, _dispatcher);
    _picks.unique();
    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(_picks.size()));
    LONG index = 0;
    for (ContentBrowserItem* item : _picks) {
        if (names != nullptr)
            SafeArrayPutElement(names, &index, item->name);
        ++index;
    }
    KVTVariant editorAddress;
    EnsembleEditor* editor = nullptr;
    // The editor comes as a plain address inside a variant; it is borrowed and never released
    // here.
    if (SUCCEEDED(_call(L"Editor_CObject", OvGet, {}, &editorAddress)) && editorAddress.vt == VT_BYREF)
        editor = static_cast<EnsembleEditor*>(editorAddress.byref);
    // The picks are emptied whether or not there is an editor; from here on only the names in the
    // array are used.
    _picks.clear();
    if (editor != nullptr) {
        KVTVariant list;
        SAFEARRAY* copy = nullptr;
        // The variant owns and frees this copy, while the original is destroyed separately below.
        // If copying fails, the editor receives the error code in place of a list.
        const HRESULT copied = names != nullptr ? SafeArrayCopy(names, &copy) : E_OUTOFMEMORY;
        if (SUCCEEDED(copied)) {
            list.vt = VT_ARRAY | VT_BSTR;
            list.parray = copy;
        } else {
            list.vt = VT_ERROR;
            list.scode = copied;
        }
        editor->deleteSections(list);
    }
    if (names != nullptr)
        SafeArrayDestroy(names);
    return true;
}

HRESULT ContentBrowserProcessor::onBeginLoadItem(BSTR item, const VARIANT&)
{
    return OvGuardedCall([&] {
        if (OvNameEquals(item, OvName_DOCUMENT)) {
            SysFreeString(std::exchange(_activeDataName, nullptr));
            SysFreeString(std::exchange(_activeGraphicName, nullptr));
            // Entries are numbered from 0, so -1 matches none until a section of the new document
            // is marked active.
            _activeDataIndex = _activeGraphicIndex = -1;
            _documentLoading = true;
        }
        return S_OK;
    });
}

HRESULT ContentBrowserProcessor::onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT&)
{
    return OvGuardedCall([&]() -> HRESULT {
        if (OvNameEquals(item, OvName_DOCUMENT)) {
            _documentLoading = false;
            ContentLoadedMessage loaded;
            DispatchToHandlers(loaded, _dispatcher);
            return S_OK;
        }
        if (!OvNameEquals(item, OvName_SECTION) || !IsText(data))
            return S_OK;
        // An empty name leaves the current section as it was.
        if (SysStringLen(data.bstrVal) != 0)
            Assign(_currentSectionName, data.bstrVal, SysStringLen(data.bstrVal));
        std::uint32_t state = 0;
        if (const HRESULT hr = _viewerStateWord(state); FAILED(hr))
            return hr;
        // With this bit set the entry is neither marked nor announced, but the data count below is
        // still sent.
        if ((state & OvViewerSuppressActivation) == 0)
            if (ContentBrowserItem* entry = _firstNamed(data.bstrVal)) {
                // Marked without navigating, unlike in activate: the viewer has just loaded this
                // section itself.
                _markActive(entry);
                ContentActivatedMessage activated(entry);
                DispatchToHandlers(activated, _dispatcher);
            }
        _updateDataCount();
        return S_OK;
    });
}

HRESULT ContentBrowserProcessor::onUpdateUiItem(BSTR item, const VARIANT&, const VARIANT& data)
{
    return OvGuardedCall([&]() -> HRESULT {
        if (OvNameEquals(item, OvName_SECTION)) {
            if (!IsText(data))
                return S_OK;
            ContentBrowserItem* added = nullptr;
            bool appended = false;
            {
                // The locks cover the lookup and the insertion only; the block ends before the
                // handlers are called.
                BothLocks hold(*this);
                OvSection* section = viewer() != nullptr ? viewer()->FindSection(data.bstrVal) : nullptr;
                if (section != nullptr)
                    added = _addSection(section, appended);
            }
            // The entry is passed only when it was added at the end. One placed in between shifts
            // the indexes after it, so null is passed, as it is after a full rebuild.
            ContentReplaceMessage replace(&_itemsByOrder, !_documentLoading, appended ? added : nullptr);
            DispatchToHandlers(replace, _dispatcher);
            if (!appended)
                _updateDataCount();
        } else if (OvNameEquals(item, OvName_SYSCOLORCHANGE)) {
            ContentColorChangeMessage colours;
            DispatchToHandlers(colours, _dispatcher);
        } else if (OvNameEquals(item, OvName_SECTIONS)) {
            {
                BothLocks hold(*this);
                // The picks point at entries about to be deleted, so their names are copied first
                // and looked up again after the rebuild.
                _picks.unique();
                std::vector<KVTBstr> picked;
                for (ContentBrowserItem* entry : _picks)
                    picked.emplace_back(entry->name);
                _clear();
                const int count = viewer() != nullptr && ovViewer() ? viewer()->GetSectionCount() : 0;
                for (int i = 0; i < count; ++i) {
                    bool appended = false;
                    // The result is not needed: a section that cannot be added is simply left out.
                    _addSection(viewer()->GetSectionAt(i), appended);
                }
                // Indexes settle once every section is in.
                for (const auto& [order, entry] : _itemsByOrder) {
                    // The active entries are found again by name, since a rebuild may have given
                    // them other places.
                    if (entry->isData && _activeDataName != nullptr && OvNameEquals(entry->name, _activeDataName))
                        _activeDataIndex = entry->index;
                    else if (!entry->isData && _activeGraphicName != nullptr &&
                             OvNameEquals(entry->name, _activeGraphicName))
                        _activeGraphicIndex = entry->index;
                }
                // A picked section that no longer exists finds no entry and drops out of the
                // picks.
                for (const KVTBstr& name : picked)
                    if (ContentBrowserItem* entry = _firstNamed(name))
                        _picks.push_back(entry);
            }
            if (ovViewer()) {
                ContentReplaceMessage replace(&_itemsByOrder, true, nullptr);
                DispatchToHandlers(replace, _dispatcher);
                _updateDataCount();
            }
        } else if (OvNameEquals(item, OvName_THUMBNAIL)) {
            if (!IsText(data))
                return S_OK;
            ContentBrowserItem* updated = nullptr;
            {
                BothLocks hold(*this);
                OvSection* section = viewer() != nullptr ? viewer()->FindSection(data.bstrVal) : nullptr;
                KVTString name;
                if (section != nullptr && SUCCEEDED(section->getId(name))) {
                    // Looked up by the section's own identifier, the key under which _addSection
                    // stored it, and not by the text of the event.
                    auto at = _itemsByName.find(name);
                    if (at != _itemsByName.end()) {
                        updated = at->second;
                        // The pointer is cleared along with the deletion, so a failed or throwing
                        // load leaves no dangling thumbnail in the entry.
                        delete std::exchange(updated->thumbnail, nullptr);
                        _loadThumbnail(section, *updated, _kindOf(section));
                    }
                }
            }
            // The processor's own list, with the entry whose rows change:
            // no pane or mediator is left holding a list that is gone.
            ContentReplaceMessage replace(&_itemsByOrder, false, updated);
            DispatchToHandlers(replace, _dispatcher);
        }
        return S_OK;
    });
}

HRESULT ContentBrowserProcessor::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    return OvGuardedCall([&]() -> HRESULT {
        static const KVTBstr viewerItem(L"VIEWER");
        const bool viewerGoes = OvNameEquals(item, viewerItem);
        if (viewerGoes || OvNameEquals(item, OvName_DOCUMENT)) {
            ContentClearMessage clearing;
            // Sent before the entries are deleted, while pointers held by the handlers are still
            // good.
            DispatchToHandlers(clearing, _dispatcher);
            _clearContent();
            // When the viewer itself goes, the handlers are shut down and the processor detaches.
            // When only the document goes, they get the emptied list and stay ready for the next
            // one.
            if (viewerGoes && ovViewer()) {
                ContentShutdownMessage shutdown;
                DispatchToHandlers(shutdown, _dispatcher);
                _detach();
            } else {
                ContentReplaceMessage replace(&_itemsByOrder, true, nullptr);
                DispatchToHandlers(replace, _dispatcher);
            }
        } else if (OvNameEquals(item, OvName_SECTION) || OvNameEquals(item, OvName_SHEET)) {
            // A single section being unloaded removes no entry; only the count and position are
            // sent again.
            _updateDataCount();
        }
        return S_OK;
    });
}

} // namespace OvUiFramework
