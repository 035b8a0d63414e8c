#include "EnsembleViewer/shell/SiblingStandIns.h"

#include "EnsembleViewer/shell/Callbacks.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/commands/CommandMap.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "EnsembleViewer/shell/SheetOverlay.h"
#include "kvt/package/Resource.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/ClassCast.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "platform/com/SafeArray.h"
#include "kvtcore/Stream.h"
#include "kvtcore/WorkFile.h"
#include "platform/gdi/RecordMedium.h"
#include "platform/kernel/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

#define KVT_SOURCE_UNIT L"EnsembleViewer/shell/SiblingStandIns"

using namespace KVTApplicationFramework;

namespace {

// Ids and call-log lines are UTF-8, so a name in any script keeps itself.
std::string Narrow(const KVTCore::KVTString& text) { return KVTCore::KVTStringToUTF8(text); }

// A wide argument as its line holds it; nothing is made for a log that keeps none.
std::string Logged(const OvCallLog& log, const std::wstring& text)
{
    return log.kept() ? OvLogText(text) : std::string();
}

// Joins the texts with an ampersand between them: "a=1" and "b=2" give "a=1&b=2". The separator
// depends on what is already in the result, so an empty text at the front adds none.
std::string JoinedTexts(const std::vector<KVTCore::KVTString>& texts)
{
    std::string out;
    for (const KVTCore::KVTString& text : texts) {
        if (!out.empty())
            out.push_back('&');
        out.append(Narrow(text));
    }
    return out;
}

// A string's text in either of its stores.
std::wstring WideText(const KVTCore::KVTString& s)
{
    if (s.unitCount() == 0)
        return std::wstring();
    // A fixed-ASCII string is rebuilt from its narrow text and converted by a second call. That
    // call ends only because the rebuilt string is expected not to be fixed ASCII itself.
    if (s.isFixedASCII())
        return WideText(KVTCore::KVTString(s.asciiText()));
    // Taken by pointer without a length, so the copy ends at the first zero unit.
    return std::wstring(static_cast<const wchar_t*>(s));
}

// A path in either store, as the system spells it: narrow text is its
// bytes, wide text goes back through the file-name rule.
std::wstring PathText(const KVTCore::KVTString& path)
{
    return path.isFixedASCII() ? KVTPlatform::WidePath(path.asciiText()) : WideText(path);
}

// The text of a path as PathText makes it, kept from the call before on
// this thread while the same path (the same units in the same store) comes
// again: every section of a load is given its package's path.
std::shared_ptr<const std::wstring> SharedPathText(const KVTCore::KVTString& path)
{
    // An empty path gives null, which packagePath later answers as an empty string. The kept path
    // and text stay as they were.
    if (path.unitCount() == 0)
        return nullptr;
    // One pair per thread needs no lock. The text is shared and immutable, so sections that hold
    // it keep it alive after another path has taken its place here.
    thread_local KVTCore::KVTString lastPath;
    thread_local std::shared_ptr<const std::wstring> lastText;
    if (lastText == nullptr || !(path == lastPath)) {
        lastText = std::make_shared<const std::wstring>(PathText(path));
        lastPath = path;
    }
    return lastText;
}
std::string NativeOf(const KVTCore::KVTString& path)
{
    return path.isFixedASCII() ? std::string(path.asciiText()) : KVTCore::KVTStringToNativeName(path);
}

std::wstring WideOf(const std::string& utf8) { return WideText(KVTCore::KVTString(utf8.c_str())); }

// Copies the text with its length, so zero units inside it survive. The caller frees the result
// with SysFreeString. Empty text still gives an allocated string, so a null result means that
// memory ran out.
HRESULT CopySiblingText(const std::wstring& text, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

std::string OvLogText(std::wstring_view text)
{
    // The string type ends at a zero unit, so each run between zeros is
    // converted alone.
    std::string out;
    // Traced for the four units a, b, zero, c: the first round finds the zero at 2, adds "ab" and
    // a zero byte and moves to 3. The second round finds no more zeros, adds "c" and returns.
    for (std::size_t at = 0;;) {
        // Without a further zero, find answers npos, which min turns into the end of the text.
        // That makes the last run end there and stops the loop.
        const std::size_t zero = std::min(text.find(L'\0', at), text.size());
        out += KVTCore::KVTStringToUTF8(KVTCore::KVTString(std::wstring(text.substr(at, zero - at)).c_str()));
        if (zero == text.size())
            return out;
        out += '\0';
        at = zero + 1;
    }
}

// Appends the parts as one line without separators of its own. Lines lie end to end in _text and
// _ends holds where each stops: writing "ab" and then "cd" leaves "abcd" with the ends 2 and 4.
// The kept test comes before the lock, so a log that keeps nothing takes no lock.
void OvCallLog::write(std::initializer_list<std::string_view> parts)
{
    if (!_kept)
        return;
    KVTCore::KVTKernelLock hold(_mutex);
    for (std::string_view part : parts)
        _text.append(part);
    _ends.push_back(_text.size());
}

// Cuts the joined text back into lines, each from the previous end to its own: with "abcd" and the
// ends 2 and 4 the answer is "ab" and "cd". The caller gets copies made under the lock, so later
// writes do not touch them.
std::vector<std::string> OvCallLog::lines() const
{
    KVTCore::KVTKernelLock hold(_mutex);
    std::vector<std::string> lines;
    lines.reserve(_ends.size());
    std::size_t from = 0;
    for (std::size_t end : _ends) {
        lines.emplace_back(_text, from, end - from);
        from = end;
    }
    return lines;
}

void OvCallLog::clear()
{
    // Both go under one hold of the lock, because the ends are offsets into the text and must
    // never be seen without it.
    KVTCore::KVTKernelLock hold(_mutex);
    _text.clear();
    _ends.clear();
}

// Writes one line and decides the answer of the calling operation. A recorder named "S1" with the
// suffix ".script" writes "S1.script.get_Name" for the operation get_Name; an argument follows
// after one space. Callers that return this result pass the prepared failure on, while those that
// ignore it cannot be made to fail this way.
HRESULT OvRecorder::_record(const char* operation, const std::string& argument)
{
    // Every call of every stand-in comes here, many per section of a load:
    // no line is made apart from the log, none is measured for a log that
    // is not kept, and no name for the failing set while it is empty.
    if (_log.kept()) {
        if (argument.empty())
            _log.write({_name, _suffix, ".", operation});
        else
            _log.write({_name, _suffix, ".", operation, " ", argument});
    }
    // The line is written before this test, so an operation made to fail is still in the log. The
    // failing set also counts when the log keeps nothing.
    return !_failing.empty() && _failing.count(operation) != 0 ? E_FAIL : S_OK;
}

RecordingSection::RecordingSection(OvCallLog& log, std::string id, const KVTCore::KVTString& type, double order)
    : OvBaseSection(type), OvRecorder(log, std::move(id)), _order(order)
{
}

RecordingSection::RecordingSection(OvCallLog& log, std::string id, const KVTToolkit::KVTSharedText& type,
                                   double order)
    : OvBaseSection(type), OvRecorder(log, std::move(id)), _order(order)
{
}

RecordingSection::~RecordingSection()
{
    // Deletes the files that extractResource made, so a path it handed out is good only as long as
    // the section lives.
    for (const std::wstring& file : heldOrNone().extracted)
        DeleteFileW(file.c_str());
    // The observers hear of it while it is still a section of its kind,
    // its script object still its own.
    _leave();
    // Others may still hold references to the script object after the section has gone. Clearing
    // its back pointer first makes get_Title answer from its own title instead of reaching into a
    // destroyed section. Then the section's own reference is dropped.
    if (_script != nullptr) {
        _script->section = nullptr;
        _script->Release();
    }
}

// Makes the block of rarely used values at its first write access. Code that only reads goes
// through heldOrNone, which allocates nothing.
RecordingSection::Held& RecordingSection::held()
{
    if (!_held)
        _held = std::make_unique<Held>();
    return *_held;
}

const RecordingSection::Held& RecordingSection::heldOrNone() const noexcept
{
    // Never destroyed, as a section may end after the process's statics;
    // made in place, as an allocation here could only end the process.
    alignas(Held) static unsigned char room[sizeof(Held)];
    static const Held& none = *new (room) Held();
    // Sections without a block of their own all read the one default instance. A reference taken
    // in that state does not follow the section once held() makes its block, so fetch it again
    // after a write.
    return _held ? *_held : none;
}

// Null unless the toolkit section is a KVTLaminaSection, so callers test the result before reading
// a size or colour from it.
const KVTToolkit::KVTPaper* RecordingSection::paper()
{
    // Asked of every section (its script object, the placeholder, the
    // print): the cast is made once for each run of one class on a thread.
    auto* sheet = KVTCore::KVTClassCast<KVTToolkit::KVTLaminaSection>(toolkitSection());
    return sheet != nullptr ? sheet->paper() : nullptr;
}

// Makes the script object at the first call and keeps one reference, released in the destructor.
// The pointer answered is borrowed: callers that hand it out take a reference of their own through
// QueryInterface. The paper size is copied again at each call, because the paper may only be read
// after the object was made.
RecordingSectionScript* RecordingSection::script()
{
    if (_script == nullptr) {
        // Made for every section a script walk reaches: its name and href
        // are the section's name, made into wide text only when asked.
        const KVTCore::KVTString& kind = type();
        const bool sheet = kind == L"com.orvane.kvt.lamina";
        _script = KVTComObject<IOvLaminaSection>::Create<RecordingSectionScript>(log(), name(), sheet);
        // Thrown rather than answered as null, since the callers in this file use the pointer
        // without testing it.
        if (_script == nullptr)
            throw std::bad_alloc();
        // A sheet's type is no model's: one compare of the type's units.
        _script->model = !sheet && kind == L"com.orvane.kvt.corpus";
        _script->section = this;
        _script->order = _order;
    }
    // The sheet's own paper, once its package part is there.
    if (const KVTToolkit::KVTPaper* sheet = paper(); sheet != nullptr && sheet->width() > 0 && sheet->height() > 0)
        _script->paperWidth = sheet->width(), _script->paperHeight = sheet->height(),
        _script->paperUnits = sheet->units() == KVTToolkit::KVTPaper::Inches ? 1 : 0;
    return _script;
}

HRESULT RecordingSection::thumbnailStored(bool& stored)
{
    _record("thumbnailStored");
    // Flag and result both come from the first prepared answer, so a failure code also reads as
    // not stored. What _record answers is ignored here, so the failing set has no effect on this
    // call.
    stored = SUCCEEDED(thumbnailAnswers[0]);
    return thumbnailAnswers[0];
}

HRESULT RecordingSection::thumbnailCurrent(bool& current)
{
    _record("thumbnailCurrent");
    // Works as thumbnailStored does, with the second prepared answer.
    current = SUCCEEDED(thumbnailAnswers[1]);
    return thumbnailAnswers[1];
}

HRESULT RecordingSection::onAdded(KVTApplicationFramework::KVTAppMessageDispatcher* to)
{
    // The dispatcher is noted even when onAdded is made to fail.
    document = to;
    return _record("onAdded");
}

// Writes the prepared view state, or "view " and the section's name when none was set: a section
// "S1" then writes "view S1". Nothing is written when the operation is made to fail, and a short
// write turns success into E_FAIL.
HRESULT RecordingSection::saveViewState(KVTCore::KVTOutputStream& stream, bool whole)
{
    const std::string& set = heldOrNone().viewState;
    const std::string text = set.empty() ? "view " + name() : set;
    const HRESULT hr = _record("saveViewState", whole ? "whole" : "part");
    if (SUCCEEDED(hr) && stream.write(text.data(), text.size()) != text.size())
        return E_FAIL;
    return hr;
}

HRESULT RecordingSection::restoreViewState(KVTCore::KVTInputStream& stream)
{
    std::string text;
    char buffer[256];
    // A view state is short: at most 4096 bytes are taken.
    for (std::size_t n; text.size() < 4096 && (n = stream.read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    // The text is kept whether or not the call is made to fail, and the log line repeats it, so
    // what came back can be compared with what saveViewState wrote.
    held().restoredViewState = text;
    return _record("restoreViewState", text);
}

bool RecordingSection::isNotPrintable()
{
    _record("isNotPrintable");
    return notPrintable;
}

void RecordingSection::setDocumentPaths(const KVTCore::KVTString& snapshot, const KVTCore::KVTString& source)
{
    held().snapshotPath = PathText(snapshot);
    held().sourcePath = PathText(source);
    // The two paths share one argument with a bar between them. The native names are made only for
    // a log that keeps lines.
    _record("setDocumentPaths", log().kept() ? NativeOf(snapshot) + "|" + NativeOf(source) : std::string());
}

HRESULT RecordingSection::modelView(void** view)
{
    if (view == nullptr)
        return E_POINTER;
    *view = model;
    return _record("modelView");
}

HRESULT RecordingSection::getId(KVTCore::KVTString& id)
{
    id = KVTCore::KVTString(name().c_str());
    return _record("getId");
}

void RecordingSection::setPackageAccess(KVTCore::KVTString password, KVTCore::KVTString path)
{
    packagePassword = WideText(password);
    // The text comes from this thread's one-entry cache, so sections given the same package path
    // in a row share a single copy. Path and password together are what extractResource and the
    // presenter's overlay open the package with.
    _packagePath = SharedPathText(path);
    _record("setPackageAccess", log().kept() ? Narrow(password) + "|" + NativeOf(path) : std::string());
}

// Looks the whole selection text up as one key, without splitting it into identifiers; null counts
// as empty text. The objects found are appended, so what the caller's vector already held stays. A
// key with an empty list answers false, just as an unknown key does.
bool RecordingSection::findObjects(const wchar_t* selection, std::vector<std::uintptr_t>& objects)
{
    const std::wstring text = selection != nullptr ? selection : L"";
    _record("findObjects", Logged(log(), text));
    const auto& selectable = heldOrNone().selectable;
    auto found = selectable.find(text);
    if (found == selectable.end() || found->second.empty())
        return false;
    objects.insert(objects.end(), found->second.begin(), found->second.end());
    return true;
}

const std::wstring& RecordingSection::packagePath() const noexcept
{
    // A static empty string lets the method answer a reference even while no path was given.
    static const std::wstring none;
    return _packagePath != nullptr ? *_packagePath : none;
}

// Copies one package entry into a temporary file and answers its path. It needs setPackageAccess
// first: without a package path it answers E_FAIL. The out path is set after the commit, so on a
// failure the caller's string is left as it was.
HRESULT RecordingSection::extractResource(const KVTCore::KVTString& resource, KVTCore::KVTString& file)
{
    const HRESULT hr = _record("extractResource", Narrow(resource));
    if (FAILED(hr))
        return hr;
    if (packagePath().empty())
        return E_FAIL;
    try {
        KVTToolkit::KVTPackageReader reader(KVTCore::KVTFile(KVTCore::KVTString(packagePath().c_str())),
                                            KVTCore::KVTString(packagePassword.c_str()));
        std::unique_ptr<KVTCore::KVTInputStream> entry(reader.extract(resource, false));
        if (!entry)
            return E_FAIL;
        const std::wstring name = KVTPlatform::TemporaryFileName(KVTPlatform::TemporaryFolderPath(), L"ovr");
        if (name.empty())
            return E_FAIL;
        // Noted before anything is written, so the destructor removes the file even if the copy
        // below fails halfway.
        held().extracted.emplace_back(name);
        // Written as a work file over the name just reserved: whole or not
        // at all.
        KVTCore::KVTWorkFile work(KVTCore::KVTFile(KVTCore::KVTString(name.c_str())), KVTCore::KVTWorkFile::Existing::Replace);
        {
            // The inner scope ends the descriptor before the commit, which must find the written
            // file closed.
            std::unique_ptr<KVTCore::KVTFileDescriptor> out(work.openDescriptor());
            char buffer[16384];
            // A read of zero bytes is the end of the entry. A write that takes fewer bytes than
            // were read leaves the method before commit is reached.
            for (std::size_t got; (got = entry->read(buffer, sizeof buffer)) != 0;)
                if (out->write(buffer, got) != got)
                    return E_FAIL;
            out->flush();
            out->close();
        }
        work.commit();
        file = KVTCore::KVTString(name.c_str());
        return S_OK;
    } catch (const KVTCore::KVTException&) {
        // Library exceptions from opening, reading or writing become a plain failure code.
        // Exceptions of other kinds pass through to the caller.
        return E_FAIL;
    }
}

// A title set on the section wins; otherwise the toolkit section's title is used, if there is one.
// The answer is a reference into whichever of the two holds it, so it must not be kept beyond
// them.
const KVTCore::KVTString& RecordingSection::shownTitle()
{
    KVTToolkit::KVTSection* read = toolkitSection();
    return title.unitCount() == 0 && read != nullptr ? read->title() : title;
}

HRESULT RecordingSection::getTitle(KVTCore::KVTString& out)
{
    out = shownTitle();
    return _record("getTitle");
}

HRESULT RecordingSection::getMarkups(OvMarkupCollection*& list)
{
    // The list is a member of the section, so the caller must not delete it. With a success code
    // and hasMarkupList unset the answer is null. This call writes no log line; its result comes
    // from markupsAnswer alone.
    list = SUCCEEDED(markupsAnswer) && hasMarkupList ? &_markupList : nullptr;
    return markupsAnswer;
}

// Gives an iterator that the caller deletes. It refers to the section's own vector rather than a
// copy, so it must not outlive the section, and the markups must not change during a walk.
OvMarkupIterator* RecordingSection::MarkupList::iterator()
{
    class Each : public OvMarkupIterator {
    public:
        explicit Each(const std::vector<ObjectFramework::ObjectHandle>& handles) : _handles(handles) {}
        bool valid() override { return _at < _handles.size(); }
        // Reads without a range test, so valid() has to be true before this is called.
        ObjectFramework::ObjectHandle current() override { return _handles[_at]; }
        void next() override { ++_at; }

    private:
        const std::vector<ObjectFramework::ObjectHandle>& _handles;
        std::size_t _at = 0;
    };
    return new Each(_section.heldOrNone().markups);
}

HRESULT RecordingSection::getOrder(double& order)
{
    // A section read from a package answers its descriptor's plot order,
    // known once the section is ready (not yet when it is built).
    order = toolkitSection() != nullptr ? toolkitSection()->plotOrder() : _order;
    return _record("getOrder");
}

HRESULT RecordingSection::getViewParameters(std::vector<KVTCore::KVTString>& parameters)
{
    parameters = heldOrNone().viewParameters;
    return _record("getViewParameters");
}

HRESULT RecordingSection::getType(KVTCore::KVTString& out)
{
    out = type();
    return _record("getType");
}

void RecordingSection::dropCache()
{
    cacheHeld = false;
    _record("dropCache");
}

bool RecordingSection::isCacheHeld()
{
    _record("isCacheHeld");
    return cacheHeld;
}

KVTToolkit::KVTSection* RecordingSection::getToolkitSection()
{
    _record("getToolkitSection");
    // The bound toolkit section comes first; givenToolkitSection answers only while none is bound.
    return toolkitSection() != nullptr ? toolkitSection() : givenToolkitSection;
}

bool RecordingSection::isPrintRestricted()
{
    _record("isPrintRestricted");
    return printRestricted;
}

bool RecordingSection::isMeasureLocked()
{
    _record("isMeasureLocked");
    return measureLocked;
}

RecordingSectionScript::RecordingSectionScript(OvCallLog& log, std::string name, bool isSheet)
    : OvRecorder(log, std::move(name), ".script"), sheet(isSheet)
{
}

// An unset href falls back to the section's name in wide text.
std::wstring RecordingSectionScript::hrefText() const { return href.empty() ? WideOf(name()) : href; }

RecordingSectionScript::~RecordingSectionScript()
{
    // Releases the reference that put_View took.
    if (view != nullptr)
        view->Release();
}

// Decides which interfaces the object admits to, by what its section is, before the base class
// looks the rest up. A model asked for the lamina interface gets E_NOINTERFACE because its sheet
// flag is unset. Each success adds a reference for the caller, and out is null after a refusal
// made here.
HRESULT RecordingSectionScript::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IOvSection)) {
        *out = static_cast<IOvSection*>(this);
        AddRef();
        return S_OK;
    }
    if (IsEqualIID(iid, IID_IOvCorpusSection)) {
        // The model interface adds nothing to the section's members.
        if (!model)
            return E_NOINTERFACE;
        *out = static_cast<IOvSection*>(this);
        AddRef();
        return S_OK;
    }
    const bool sheetOnly = IsEqualIID(iid, IID_IOvLaminaSection);
    // The private interfaces need both a sheet and the privateInterfaces flag, so a sheet can be
    // made to look like one without them.
    const bool privateOnly = IsEqualIID(iid, IID_IOvSectionPrivate) || IsEqualIID(iid, IID_IOvLaminaSectionPrivate);
    if ((sheetOnly && !sheet) || (privateOnly && (!sheet || !privateInterfaces)))
        return E_NOINTERFACE;
    return KVTComObject::QueryInterface(iid, out);
}

// Serves the object getters, choosing by the member's name. Each get_Paper makes a new paper with
// the size script() last copied. get_View and get_MissingFonts hand out the object that was set;
// without one they give a new collection, as the remaining members do.
HRESULT RecordingSectionScript::_object(const char* member, IDispatch** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    const HRESULT hr = _record(member);
    if (FAILED(hr))
        return hr;
    IDispatch* made = nullptr;
    if (std::string(member) == "get_Paper") {
        auto* paper = KVTComObject<IOvPaper>::Create<OvPaperStandIn>();
        if (paper != nullptr)
            paper->width = paperWidth, paper->height = paperHeight, paper->units = paperUnits;
        made = paper;
    } else if (std::string(member) == "get_View" && view != nullptr) {
        made = view;
        // A kept object needs a reference added for the caller. The ones created in this method
        // pass on the reference they were born with.
        made->AddRef();
    } else if (std::string(member) == "get_MissingFonts" && missingFonts != nullptr) {
        made = missingFonts;
        made->AddRef();
    } else {
        made = KVTComObject<IOvCollection>::Create<OvCollectionStandIn>();
    }
    if (made == nullptr)
        return E_OUTOFMEMORY;
    *out = made;
    return S_OK;
}

// Defines a text getter whose log name is the member's own name. The field argument is an
// expression evaluated after the record succeeded, so a call made to fail builds no text and
// leaves the out pointer untouched.
#define OV_SCRIPT_TEXT(Member, field)                                                            \
    HRESULT RecordingSectionScript::Member(BSTR* out)                                            \
    {                                                                                            \
        if (out == nullptr)                                                                      \
            return E_POINTER;                                                                    \
        const HRESULT hr = _record(#Member);                                                     \
        return FAILED(hr) ? hr : CopySiblingText(field, out);                                           \
    }
OV_SCRIPT_TEXT(get_Name, sheetName.empty() ? WideOf(name()) : sheetName)
OV_SCRIPT_TEXT(get_Descriptor, descriptor)
OV_SCRIPT_TEXT(get_Href, hrefText())
OV_SCRIPT_TEXT(get_LayerExpression, layerExpression)
OV_SCRIPT_TEXT(get_ThumbnailFile, thumbnailFile)
#undef OV_SCRIPT_TEXT

HRESULT RecordingSectionScript::get_Title(BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    const HRESULT hr = _record("get_Title");
    // A title set on the script object wins. The section's title is used while the object has none
    // and the section still lives; after that the object's own empty title is answered.
    if (FAILED(hr) || !title.empty() || section == nullptr)
        return FAILED(hr) ? hr : CopySiblingText(title, out);
    const KVTCore::KVTString& shown = section->shownTitle();
    if (shown.isFixedASCII())
        return CopySiblingText(WideText(shown), out);
    *out = SysAllocStringLen(static_cast<const wchar_t*>(shown), shown.unitCount());
    // A null string counts as success when the title has no units, since a null BSTR stands for
    // empty text.
    return *out != nullptr || shown.unitCount() == 0 ? S_OK : E_OUTOFMEMORY;
}

HRESULT RecordingSectionScript::get_Hyperlinks(IDispatch** out) { return _object("get_Hyperlinks", out); }
HRESULT RecordingSectionScript::get_MissingFonts(IDispatch** out) { return _object("get_MissingFonts", out); }
HRESULT RecordingSectionScript::get_Paper(IDispatch** out) { return _object("get_Paper", out); }
HRESULT RecordingSectionScript::get_Layers(IDispatch** out) { return _object("get_Layers", out); }
HRESULT RecordingSectionScript::get_NamedViews(IDispatch** out) { return _object("get_NamedViews", out); }
HRESULT RecordingSectionScript::get_View(IDispatch** out) { return _object("get_View", out); }
HRESULT RecordingSectionScript::get_ObjectNodes(IDispatch** out) { return _object("get_ObjectNodes", out); }

// Logs both colours as hexadecimal with at least six digits: 255 and 65280 give "0000FF 00FF00".
HRESULT RecordingSectionScript::SwapColors(LONG oldColor, LONG newColor)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%06X %06X", static_cast<unsigned>(oldColor), static_cast<unsigned>(newColor));
    return _record("SwapColors", buffer);
}

// Logs the point and gives the caller a new collection as the node. A null node pointer is allowed
// and answers just the recorded result.
HRESULT RecordingSectionScript::Select(LONG x, LONG y, IDispatch** node)
{
    const HRESULT hr = _record("Select", std::to_string(x) + " " + std::to_string(y));
    if (node == nullptr || FAILED(hr))
        return hr;
    *node = KVTComObject<IOvCollection>::Create<OvCollectionStandIn>();
    return *node != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT RecordingSectionScript::get_Order(double* out)
{
    if (out == nullptr)
        return E_POINTER;
    const HRESULT hr = _record("get_Order");
    if (SUCCEEDED(hr))
        *out = order;
    return hr;
}

HRESULT RecordingSectionScript::put_LayerExpression(BSTR expression)
{
    // A null BSTR is empty text. The length is taken from the BSTR itself, so zero units inside
    // the expression are kept.
    const std::wstring text = expression != nullptr ? std::wstring(expression, SysStringLen(expression)) : L"";
    const HRESULT hr = _record("put_LayerExpression", Logged(log(), text));
    if (SUCCEEDED(hr))
        layerExpression = text;
    return hr;
}

// Replaces the kept view, and null clears it. The new object gets its reference before the old one
// loses its own, so setting the same object again cannot destroy it in between.
HRESULT RecordingSectionScript::put_View(IDispatch* to)
{
    const HRESULT hr = _record("put_View");
    if (FAILED(hr))
        return hr;
    if (to != nullptr)
        to->AddRef();
    if (view != nullptr)
        view->Release();
    view = to;
    return hr;
}

HRESULT RecordingSectionScript::SetView(double left, double top, double right, double bottom)
{
    // std::to_string writes six decimals, so a left edge of 1.5 appears as "1.500000" in the line.
    return _record("SetView", std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
                                  std::to_string(bottom));
}

HRESULT RecordingSectionScript::get_ThumbnailHeight(int* out)
{
    if (out == nullptr)
        return E_POINTER;
    const HRESULT hr = _record("get_ThumbnailHeight");
    if (SUCCEEDED(hr))
        *out = thumbnailHeight;
    return hr;
}

HRESULT RecordingSectionScript::get_ThumbnailWidth(int* out)
{
    if (out == nullptr)
        return E_POINTER;
    const HRESULT hr = _record("get_ThumbnailWidth");
    if (SUCCEEDED(hr))
        *out = thumbnailWidth;
    return hr;
}

// Asked before each stage of a load; false ends the load. The flag may have been set by cancel, or
// it is set here when the stage reaches cancelBeforeStep. The line "cancelled" names the stage
// that was not run.
bool RecordingSectionLoader::_step(int step)
{
    if (step == cancelBeforeStep)
        _cancelled.store(true);
    if (!_cancelled.load())
        return true;
    _record("cancelled", std::to_string(step));
    return false;
}

// Plays a load as messages on the section: begin at stage 0, progress 0, 25, 50, 75 and 100 at
// stages 1 to 5, and completion at stage 6. With cancelBeforeStep at 3 the section hears begin, 0
// and 25, then nothing more. Without a section no messages are sent, but the callbacks at the end
// still run.
void RecordingSectionLoader::begin()
{
    _record("begin");
    if (_section != nullptr) {
        // The same key goes into the progress and completion messages and is what findSection
        // compares, so a presenter can find the section again.
        const OvSectionKey key = RecordingPresenter::KeyOf(_section);
        bool going = _step(0);
        if (going) {
            SectionLoadBeginMessage started;
            _section->dispatch(started, nullptr);
        }
        for (int step = 1; going && step <= 5; ++step) {
            going = _step(step);
            if (going) {
                SectionProgressMessage progress((step - 1) * 25, key);
                _section->dispatch(progress, nullptr);
            }
        }
        if (going && _step(6)) {
            SectionLoadCompleteMessage complete(key, nullptr, 0);
            _section->dispatch(complete, nullptr);
        }
    }
    // Called after a cancelled load as well as a complete one, so whoever waits for the end hears
    // of it either way. No member of the loader is read after this call returns.
    if (_finished != nullptr)
        _finished->invoke();
    if (const auto& after = OvSiblingStandIns().afterSectionLoad)
        after();
}

RecordingSectionLoader::~RecordingSectionLoader()
{
    // The hook gets the address of a loader already being destroyed, which serves to tell which
    // one it was and not to call it.
    if (const auto& freed = OvSiblingStandIns().sectionLoaderFreed)
        freed(this);
}

// Sets the flag that _step reads, so a running load stops at its next stage; a message being
// dispatched is still finished.
void RecordingSectionLoader::cancel()
{
    _cancelled.store(true);
    _record("cancel");
}

void RecordingSectionLoader::setFinishedCallback(CCallback* finished)
{
    // Kept as a plain pointer and not owned, so it has to stay valid until begin has invoked it.
    _finished = finished;
    _record("setFinishedCallback");
}

// ---- what a document makes for itself ----

void OvSiblingSetup::reset()
{
    log = nullptr;
    thumbnailAnswers.clear();
    adjust = nullptr;
    absentPresenterModules.clear();
    adjustPresenter = nullptr;
    afterSectionLoad = nullptr;
    sectionLoaderFreed = nullptr;
}

OvCallLog& OvSiblingSetup::callLog()
{
    static OvCallLog unread(false);
    return log != nullptr ? *log : unread;
}

// One setup for the whole process, made at first use. A change here affects later builders,
// editors, pools and presenters alike.
OvSiblingSetup& OvSiblingStandIns()
{
    static OvSiblingSetup setup;
    return setup;
}

// Makes a recording section for a toolkit section and binds the two. The section's name becomes
// the recorder's name in the log and the key for its prepared thumbnail answers. A missing section
// or a failed allocation is thrown, so the result is not null.
KVTAppSection* RecordingSectionFactory::build(KVTToolkit::KVTSection* section)
{
    if (section == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"Section must be provided", "RecordingSectionFactory::build");
    const std::string id = Narrow(section->name());
    _record("build", id);
    // A sheet is one with its paper, which the browser and the section's
    // properties show.
    RecordingSection* made = _sheets ? new (std::nothrow) RecordingLaminaSection(log(), id, _shared, section->plotOrder())
                                     : new (std::nothrow) RecordingSection(log(), id, _shared, section->plotOrder());
    if (made == nullptr)
        KVT_THROW(KVTMemoryException, L"Could not allocate RecordingSection object", "RecordingSectionFactory::build");
    const auto& answers = OvSiblingStandIns().thumbnailAnswers;
    // The pair holds the answer of thumbnailStored first and that of thumbnailCurrent second. A
    // section without an entry keeps the answers it was made with.
    if (auto at = answers.find(id); at != answers.end()) {
        made->thumbnailAnswers[0] = at->second.first;
        made->thumbnailAnswers[1] = at->second.second;
    }
    // Nobody else knows the new section yet, so it is deleted here if bind throws, and the
    // exception goes on to the caller.
    try {
        made->bind(section);
    } catch (...) {
        delete made;
        throw;
    }
    return made;
}

template <class Kind>
void RecordingMessageRelay<Kind>::registerMessageHandlers(KVTAppSection* section)
{
    // Needs a section that has already joined a document, since the handlers are registered there.
    // Otherwise it returns without a log line.
    if (section == nullptr || section->document() == nullptr)
        return;
    auto* recorded = KVTCore::KVTClassCast<OvRecorder>(section);
    _record("registerMessageHandlers", recorded != nullptr ? recorded->name() : "");
    // What completion counts: the section's resources. Each hears only its
    // own toolkit section's, so a resource message does not walk every
    // section; the three go on at once.
    using Hears = KVTAppSection::Hears;
    const KVTAppSection::Offer offers[] = {
        {static_cast<KVTAppResourceFoundMessage::Handler*>(section), Hears::ItsToolkitSection},
        {static_cast<KVTAppResourceReadyMessage::Handler*>(section), Hears::ItsToolkitSection},
        {static_cast<KVTAppResourceAvailableMessage::Handler*>(section), Hears::ItsToolkitSection}};
    section->registerOnDocument(offers, std::size(offers));
}

// Dispatches the message on the document and passes the handlers' response back. With
// relayUnavailable in the failing set it throws before dispatching, so no handler hears the
// message.
template <class Kind>
void RecordingMessageRelay<Kind>::relayUnavailable(KVTAppMessageDispatcher& document,
                                                   OvSectionUnavailableMessage& message,
                                                   KVTAppMessage::Response** response)
{
    if (FAILED(_record("relayUnavailable")))
        KVT_THROW(KVTIllegalStateException, L"Relay made to fail", "RecordingMessageRelay::relayUnavailable");
    DispatchToHandlers(message, document, response);
}

template <class Kind>
void RecordingMessageRelay<Kind>::sectionUnavailable(KVTAppSection* section)
{
    auto* recorded = dynamic_cast<OvRecorder*>(section);
    _record("sectionUnavailable", recorded != nullptr ? recorded->name() : "");
}

// The relay's methods are defined in this source file, so a kind used from another one needs its
// instantiation here to link.
template class RecordingMessageRelay<KVTAppLaminaKind>;
template class RecordingMessageRelay<KVTAppCorpusKind>;
template class RecordingMessageRelay<KVTAppDataKind>;

namespace {

// A builder of the sibling `module`: recording sections of `type`, the
// framework's global sections of the kind, recording relays.
template <class Kind, class GlobalKind>
KVTAppSectionBuilder* MakeBuilder(const std::string& module, bool print)
{
    // The log is picked when the builder is made, and the factories and relays given to it write
    // to that same log.
    OvSiblingSetup& setup = OvSiblingStandIns();
    OvCallLog& log = setup.callLog();
    // The line reads, for example, "LaminaBuilder.create view".
    log.write(module + ".create " + (print ? "print" : "view"));
    auto builder = std::make_unique<KVTAppSectionBuilder>();
    builder->setFactory(new RecordingSectionFactory(log, module, Kind::Type));
    builder->setMessageRelay(new RecordingMessageRelay<Kind>(log, module + ".relay"));
    if constexpr (std::is_same_v<GlobalKind, void>) {
        // Data sections have no global form: their own factory serves both.
        builder->setGlobalFactory(new RecordingSectionFactory(log, module + ".global", Kind::Type));
    } else {
        builder->setGlobalFactory(new typename KVTAppKindSection<GlobalKind>::Factory());
        builder->setGlobalMessageRelay(new typename KVTAppKindSection<GlobalKind>::MessageRelay());
    }
    // The hook runs last, so it can replace what was set above. Until the release below the
    // builder is still held by the unique_ptr, which frees it if the hook throws.
    if (setup.adjust)
        setup.adjust(module, *builder);
    return builder.release();
}

} // namespace

KVTAppSectionBuilder* LaminaBuilder::SectionBuilderFactory::create(bool print)
{
    return MakeBuilder<KVTAppLaminaKind, KVTAppLaminaGlobalKind>("LaminaBuilder", print);
}

KVTAppSectionBuilder* CorpusBuilder::SectionBuilderFactory::create(bool print)
{
    return MakeBuilder<KVTAppCorpusKind, KVTAppCorpusGlobalKind>("CorpusBuilder", print);
}

KVTAppSectionBuilder* GridBuilder::SectionBuilderFactory::create(bool print)
{
    return MakeBuilder<KVTAppDataKind, void>("GridBuilder", print);
}

KVTAppSectionBuilder* TempLaminaBuilder::SectionBuilderFactory::create(bool print)
{
    // Uses the same kinds as LaminaBuilder; the two differ by the module name in the log and in
    // what the adjust hook is given.
    return MakeBuilder<KVTAppLaminaKind, KVTAppLaminaGlobalKind>("TempLaminaBuilder", print);
}

// ---- editor module ----

std::vector<RecordingDocumentEditor*> RecordingDocumentEditor::made;

namespace {
// Kept outside the classes because the creators are plain function pointers: a lambda that
// captured these values could not be converted to one.
std::function<KVTCore::KVTTempFile*(const KVTCore::KVTString&)> installedPackager;
bool poolThrows = false;
} // namespace

RecordingDocumentEditor::~RecordingDocumentEditor()
{
    // The installed creators set this flag; an editor without it ends without a log line.
    if (recordsDestruction)
        _record("destroyed");
    // Taken out of the list, which would otherwise keep a pointer to a destroyed editor.
    made.erase(std::remove(made.begin(), made.end(), this), made.end());
}

// Makes DocumentEditor::create answer recording editors named "editor". The log is looked up when
// an editor is created and not when the hook is installed, so the setup may still change in
// between. The caller of create owns the editor; the made list just notes it.
void RecordingDocumentEditor::Install(std::function<KVTCore::KVTTempFile*(const KVTCore::KVTString& name)> packager)
{
    installedPackager = std::move(packager);
    DocumentEditor::setCreator([](OvDocument* document) -> DocumentEditor* {
        auto* editor = new (std::nothrow) RecordingDocumentEditor(OvSiblingStandIns().callLog(), "editor");
        if (editor == nullptr)
            return nullptr;
        editor->document = document;
        // Copied into the editor, so an editor already made keeps its packager after Uninstall.
        editor->classicPackager = installedPackager;
        editor->recordsDestruction = true;
        made.push_back(editor);
        return editor;
    });
}

void RecordingDocumentEditor::Uninstall()
{
    DocumentEditor::setCreator(nullptr);
    installedPackager = nullptr;
}

void RecordingDocumentEditor::InstallControlEditor()
{
    // The control's editor is the same recording class under the name "controlEditor", so its
    // lines can be told from those of a document's editor. It gets the viewer instead of a
    // document, and no packager.
    EnsembleEditor::setCreator([](IUnknown* viewer) -> EnsembleEditor* {
        auto* editor = new (std::nothrow) RecordingDocumentEditor(OvSiblingStandIns().callLog(), "controlEditor");
        if (editor == nullptr)
            return nullptr;
        editor->viewer = viewer;
        editor->recordsDestruction = true;
        made.push_back(editor);
        return editor;
    });
}

void RecordingDocumentEditor::UninstallControlEditor() { EnsembleEditor::setCreator(nullptr); }

// Hands out the transmitter with a reference for the caller. The out pointer is read as well as
// written: an object it holds is released, so the caller must start it at null or at a reference
// of its own. Without a transmitter the answer is E_POINTER and the out pointer stays as it was.
HRESULT RecordingDocumentEditor::dataChangeTransmitter(IUnknown** out)
{
    _record("dataChangeTransmitter");
    if (out == nullptr || transmitter == nullptr)
        return E_POINTER;
    if (*out != nullptr)
        (*out)->Release();
    *out = transmitter;
    transmitter->AddRef();
    return S_OK;
}

KVTCore::KVTTempFile* RecordingDocumentEditor::packageClassic(KVTCore::KVTString name)
{
    _record("packageClassic", Narrow(name));
    // Without a packager the answer is null, which the interface defines as a package that could
    // not be made.
    return classicPackager ? classicPackager(name) : nullptr;
}

void RecordingDocumentEditor::setPackageHeader(KVTCore::KVTString header)
{
    _record("setPackageHeader", Narrow(header));
}

void RecordingDocumentEditor::setTypeInfo(KVTCore::KVTString typeInfo)
{
    _record("setTypeInfo", Narrow(typeInfo));
}

void RecordingDocumentEditor::setManifest(KVTToolkit::KVTManifest* to)
{
    manifest = to;
    _record("setManifest", to != nullptr ? "manifest" : "none");
}

HRESULT RecordingDocumentEditor::deleteSections(const VARIANT& names)
{
    // Anything but an array of strings is logged by its variant type number, so the VT_ERROR a
    // caller may pass appears as 10, and no names are noted.
    if (names.vt != (VT_ARRAY | VT_BSTR) || names.parray == nullptr)
        return _record("deleteSections", std::to_string(names.vt));
    std::string line;
    std::vector<std::wstring> got;
    // These starting bounds describe an empty range, so the loop does not run when neither bound
    // can be read.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(names.parray, 1, &low);
    SafeArrayGetUBound(names.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        BSTR name = nullptr;
        // The element comes as a copy that belongs to this loop, which frees it at the end of the
        // round. An element that cannot be read is passed over.
        if (FAILED(SafeArrayGetElement(names.parray, &i, &name)))
            continue;
        got.emplace_back(name != nullptr ? name : L"");
        if (!line.empty())
            line += '|';
        line += KVTCore::KVTStringToUTF8(KVTCore::KVTString(got.back().c_str()));
        SysFreeString(name);
    }
    // The names are noted even when the call is made to fail. The names "A" and "B" give the
    // argument "A|B".
    deleted.insert(deleted.end(), got.begin(), got.end());
    return _record("deleteSections", line);
}

HRESULT RecordingDocumentEditor::save(LONG flags)
{
    _record("save", std::to_string(flags));
    // The hook runs while unsavedChanges still has its old value; the flag is cleared after it.
    // Save answers success whatever the failing set holds.
    if (onSave)
        onSave();
    unsavedChanges = VARIANT_FALSE;
    return S_OK;
}

RecordingThumbsThreadPool::~RecordingThumbsThreadPool()
{
    _record("destroyed");
}

void RecordingThumbsThreadPool::queue(OvSection* section)
{
    auto* recorded = dynamic_cast<OvRecorder*>(section);
    _record("queue", recorded != nullptr ? recorded->name() : "");
}

// Makes ThumbsThreadPool::Create answer a recording pool, or throw a KVTIOException when asked to.
// The creator reads the flag at each call, so installing again with another value changes the
// behaviour at once.
void RecordingThumbsThreadPool::Install(bool throws)
{
    poolThrows = throws;
    ThumbsThreadPool::setCreator([]() -> ThumbsThreadPool* {
        if (poolThrows)
            KVT_THROW(KVTIOException, L"No thumbnail threads", "ThumbsThreadPool::Create");
        return new (std::nothrow) RecordingThumbsThreadPool(OvSiblingStandIns().callLog(), "thumbs");
    });
}

void RecordingThumbsThreadPool::Uninstall()
{
    ThumbsThreadPool::setCreator(nullptr);
    poolThrows = false;
}

namespace {

// Names a section for a log line: its recorder name, "none" for null and "other" for a section
// that is no recorder. The cast of a null pointer gives null, so both cases reach the second test.
std::string NameOf(OvSection* section)
{
    auto* recorded = dynamic_cast<OvRecorder*>(section);
    return recorded != nullptr ? recorded->name() : section == nullptr ? "none" : "other";
}

} // namespace

void RecordingDocumentEditor::documentOpened(OvDocument* to)
{
    opened = to;
    _record("documentOpened", to != nullptr ? "document" : "none");
}

void RecordingDocumentEditor::documentReplaced(OvDocument* from)
{
    replaced = from;
    _record("documentReplaced", from != nullptr ? "document" : "none");
}

void RecordingDocumentEditor::sectionReady(OvSection* section) { _record("sectionReady", NameOf(section)); }

void RecordingDocumentEditor::SetDocumentState(VARIANT_BOOL state) { _record("SetDocumentState", std::to_string(state)); }

bool RecordingPresenter::dataRelay(std::int32_t first, std::int32_t second, std::int32_t third)
{
    _record("dataRelay", std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(third));
    return dataRelayAnswer;
}

void RecordingDocumentEditor::setPresenter(Presenter* to)
{
    presenter = to;
    auto* recorded = dynamic_cast<OvRecorder*>(to);
    _record("setPresenter", recorded != nullptr ? recorded->name() : to == nullptr ? "none" : "other");
}

// Paints the placeholder into a memory context of its own and puts the record of that drawing into
// the medium. Only a request that admits TYMED_MFPICT is served; others get DV_E_FORMATETC before
// anything is created.
HRESULT RecordingPresenter::getData(FORMATETC* format, STGMEDIUM* medium)
{
    // The placeholder drawn into a memory DC; its record is the picture.
    const HRESULT hr = _record("getData");
    if (FAILED(hr))
        return hr;
    if (format == nullptr || medium == nullptr || (format->tymed & TYMED_MFPICT) == 0)
        return DV_E_FORMATETC;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, PictureWidth, PictureHeight);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT bounds{0, 0, PictureWidth, PictureHeight};
    DrawPlaceholder(dc, bounds);
    // The record has to be fetched while the context still exists.
    const KVTPlatform::GdiRecordPtr record = KVTPlatform::RecordOf(dc);
    // The earlier bitmap goes back first, because GDI does not delete a bitmap that is still
    // selected into a context.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return KVTPlatform::PutRecordInMedium(record, medium);
}

void RecordingPresenter::spaceMouseButton(std::int32_t button) { _record("spaceMouseButton", std::to_string(button)); }

// Logs the motion as six numbers with commas between them. The pointer must lead to six values;
// neither null nor a shorter array is tested for.
void RecordingPresenter::spaceMouseMotion(const std::int32_t* motion)
{
    std::string values;
    for (int axis = 0; axis < 6; ++axis) {
        if (axis != 0)
            values += ',';
        values += std::to_string(motion[axis]);
    }
    _record("spaceMouseMotion", values);
}

// Logs the doubles in their short form: the values 1, 0.5, 2, 0, 0 and 3 give "1 0.5 2 0 0 3".
HRESULT RecordingPresenter::viewOperation(std::int32_t first, double a, double b, double c, double d,
                                          std::int32_t last)
{
    std::string values = std::to_string(first);
    for (double one : {a, b, c, d}) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, " %g", one);
        values += buffer;
    }
    return _record("viewOperation", values + " " + std::to_string(last));
}

HRESULT RecordingPresenter::viewPairOperation(std::int32_t first, std::int32_t second)
{
    return _record("viewPairOperation", std::to_string(first) + " " + std::to_string(second));
}

OvSection* RecordingPresenter::findSection(OvSectionKey key)
{
    _record("findSection");
    // Held during the walk because addSection appends to the same vector and could move its
    // elements.
    std::lock_guard<std::mutex> hold(sectionsLock);
    for (OvSection* section : sections) {
        if (KeyOf(section) == key)
            return section;
    }
    return nullptr;
}

HRESULT RecordingPresenter::applyParameters(const OvUrlParameters& parameters)
{
    const std::wstring text = parameters.serialize();
    return _record("applyParameters", Logged(log(), text));
}

HRESULT RecordingPresenter::applySectionParameters(const std::vector<KVTCore::KVTString>& parameters)
{
    return _record("applySectionParameters", JoinedTexts(parameters));
}

HRESULT RecordingPresenter::addViewParameters(IUnknown*, OvUrlParameters& parameters)
{
    const HRESULT hr = _record("addViewParameters");
    // Adds the history position as the parameter "view", so position 3 gives the value "3".
    // Nothing is added when the call is made to fail.
    if (SUCCEEDED(hr))
        parameters.set(L"view", std::to_wstring(historyPosition));
    return hr;
}

HRESULT RecordingPresenter::createSectionLoader(OvSection* section, SectionLoader** loader)
{
    // Noted before any test, so DrawPlaceholder shows this section even when no loader comes of
    // the call.
    shown = section;
    auto* recorded = dynamic_cast<OvRecorder*>(section);
    const HRESULT hr = _record("createSectionLoader", recorded != nullptr ? recorded->name() : "");
    if (loader == nullptr)
        return E_POINTER;
    *loader = nullptr;
    // A call made to fail returns before the counter moves. Loaders are numbered from 1, so a
    // presenter "sheets.1" names its first one "sheets.1.loader1".
    if (FAILED(hr))
        return hr;
    *loader = new (std::nothrow) RecordingSectionLoader(log(), name() + ".loader" + std::to_string(++loadersMade), section);
    if (*loader == nullptr)
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT RecordingPresenter::addSection(OvSection* section)
{
    // The cast serves just the log line, so it is left out when the log keeps nothing.
    auto* recorded = log().kept() ? dynamic_cast<OvRecorder*>(section) : nullptr;
    const HRESULT hr = _record("addSection", recorded != nullptr ? recorded->name() : "");
    // A section whose adding is made to fail stays out of the list and is not found by findSection
    // later. A section added twice stands in the list twice.
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> hold(sectionsLock);
        sections.push_back(section);
    }
    return hr;
}

HRESULT RecordingPresenter::documentType(KVTCore::KVTString& type)
{
    type = kind;
    return _record("documentType");
}

void RecordingPresenter::pendingTool(KVTCore::KVTString& command, std::int32_t& index)
{
    command = toolCommand;
    index = toolIndex;
    _record("pendingTool");
}

void RecordingPresenter::setPendingTool(std::int32_t index)
{
    toolIndex = index;
    _record("setPendingTool", std::to_string(index));
}

void RecordingPresenter::setColorMode(std::int32_t mode)
{
    colorMode = mode;
    _record("setColorMode", std::to_string(mode));
}

HRESULT RecordingPresenter::gradientBackground(VARIANT_BOOL* on)
{
    if (on == nullptr)
        return E_POINTER;
    *on = gradient;
    return _record("gradientBackground");
}

HRESULT RecordingPresenter::setGradientBackground(VARIANT_BOOL on)
{
    gradient = on;
    return _record("setGradientBackground", on == VARIANT_TRUE ? "true" : "false");
}

// Receives the two messages the presenter handles itself. A delete request is noted and answered
// at once by reporting the markup as deleted on the presenter, as though the deletion had been
// carried out. Animation states are collected in the order they come. Neither handler gives a
// response object.
class RecordingPresenter::MarkupAnswers : public MarkupDeleteRequestMessage::Handler,
                                          public NotifyAnimationMessage::Handler {
public:
    explicit MarkupAnswers(RecordingPresenter& owner) : _owner(owner) {}
    KVTApplicationFramework::KVTAppMessage::Response* handle(MarkupDeleteRequestMessage& request) override
    {
        _owner.deleteRequests.emplace_back(request.markup(), WideText(request.section()));
        _owner.reportMarkup(MarkupReport::Deleted, request.markup(), request.section());
        return nullptr;
    }
    KVTApplicationFramework::KVTAppMessage::Response* handle(NotifyAnimationMessage& message) override
    {
        _owner.animations.push_back(message.state());
        return nullptr;
    }

private:
    RecordingPresenter& _owner;
};

// Moves the delete-request handler from the old dispatcher to the new one; null just takes it off.
// The old dispatcher is still called here, so it must be alive when it is replaced. Registration
// depends on the presenter's kind, which must therefore stay the same between two calls.
void RecordingPresenter::setMarkupsDispatcher(KVTApplicationFramework::KVTAppMessageDispatcher* dispatcher)
{
    // The class has two handler bases, so the cast picks the one for delete requests. Registering
    // and unregistering then use the same pointer.
    auto* answers = static_cast<MarkupDeleteRequestMessage::Handler*>(_markupAnswers.get());
    if (markupsDispatcher != nullptr && kind == KVTCore::KVTString(L"com.orvane.kvt.lamina"))
        markupsDispatcher->unregisterMessageHandler(answers);
    markupsDispatcher = dispatcher;
    if (dispatcher != nullptr && kind == KVTCore::KVTString(L"com.orvane.kvt.lamina"))
        dispatcher->registerMessageHandler(answers);
}

KVTApplicationFramework::KVTAppMessage::Handler* RecordingPresenter::notifyAnimationHandler()
{
    return handlesAnimation ? static_cast<NotifyAnimationMessage::Handler*>(_markupAnswers.get()) : nullptr;
}

// Dispatches the message that fits the report to the handlers registered on this presenter.
// Whatever is neither created nor deleted goes out as modified.
void RecordingPresenter::reportMarkup(MarkupReport report, ObjectFramework::ObjectHandle markup,
                                      const KVTCore::KVTString& section)
{
    if (report == MarkupReport::Created) {
        MarkupCreatedMessage message(markup, section);
        DispatchToHandlers(message, *this);
    } else if (report == MarkupReport::Deleted) {
        MarkupDeletedMessage message(markup, section);
        DispatchToHandlers(message, *this);
    } else {
        MarkupModifiedMessage message(markup, section);
        DispatchToHandlers(message, *this);
    }
}

HRESULT RecordingPresenter::typeName(BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    const HRESULT hr = _record("typeName");
    const wchar_t* text = kind;
    return FAILED(hr) ? hr : CopySiblingText(text != nullptr ? text : L"", out);
}

// Gives the caller a reference to the section's script object. A section that is no
// RecordingSection is logged as "?" and answered with E_FAIL.
HRESULT RecordingPresenter::sectionScriptObject(OvSection* section, IUnknown*, IDispatch** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // Asked of every section a script walk reaches, few classes among them.
    auto* recording = KVTCore::KVTClassCast<RecordingSection>(section);
    const HRESULT hr = _record("sectionScriptObject", recording != nullptr ? recording->name() : std::string("?"));
    if (FAILED(hr))
        return hr;
    if (recording == nullptr)
        return E_FAIL;
    return recording->script()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

namespace {

// A section type of a RecordingPresenter: a snapshot of its sections.
class RecordingSectionType : public KVTComObject<IOvSectionType> {
public:
    // Takes over the caller's reference to the collection without adding one; the destructor
    // releases it.
    explicit RecordingSectionType(IOvCollection* sections) : _sections(sections) {}
    ~RecordingSectionType() override { _sections->Release(); }
    OV_NO_TYPE_INFO
    HRESULT get_Sections(IDispatch** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        return _sections->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    }

private:
    IOvCollection* _sections;
};

} // namespace

HRESULT RecordingPresenter::sectionTypeScriptObject(IUnknown*, IDispatch** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    const HRESULT hr = _record("sectionTypeScriptObject");
    if (FAILED(hr))
        return hr;
    auto* list = KVTComObject<IOvCollection>::Create<OvCollectionStandIn>();
    if (list == nullptr)
        return E_OUTOFMEMORY;
    // Held while the scripts are made and added, so no section joins the list halfway through the
    // snapshot.
    std::lock_guard<std::mutex> hold(sectionsLock);
    for (OvSection* section : sections) {
        auto* recording = dynamic_cast<RecordingSection*>(section);
        if (recording == nullptr)
            continue;
        KVTVariant value;
        value.vt = VT_DISPATCH;
        recording->script()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&value.pdispVal));
        // Each entry is keyed by its section's name, which is how a script can ask the collection
        // for it.
        KVTBstr key(WideOf(recording->name()).c_str());
        list->AddWithKey(&value, key.get());
    }
    auto* type = KVTComObject<IOvSectionType>::Create<RecordingSectionType>(static_cast<IOvCollection*>(list));
    if (type == nullptr) {
        // The collection still belongs to this method when no type object was made to take it
        // over, so it is released here.
        list->Release();
        return E_OUTOFMEMORY;
    }
    *out = type;
    return S_OK;
}

void RecordingPresenter::forgetSections()
{
    _record("forgetSections");
    shown = nullptr;
    current = nullptr;
    grid.close();
    // DrawOverlay tells sections apart by address, and a section made later may get the address of
    // one that is gone. Without this reset it could be drawn with the earlier section's raster.
    overlaySection = nullptr;
    overlay = OvSheetOverlay{};
}

bool RecordingPresenter::showSection(KVTApplicationFramework::KVTAppSection* section, bool show, bool activate)
{
    _record("showSection", std::string(show ? "true" : "false") + " " + (activate ? "true" : "false"));
    // The refusal comes after the log line, so a refused call is still seen.
    if (refusesSections)
        return false;
    // Hiding a section changes nothing here and answers true, as does a section that is no
    // RecordingSection.
    if (show)
        if (auto* data = dynamic_cast<RecordingSection*>(section)) {
            current = data;
            // The same choice getToolkitSection makes, taken from the fields so that no extra line
            // enters the log.
            KVTToolkit::KVTSection* stored = data->toolkitSection() != nullptr ? data->toolkitSection()
                                                                               : data->givenToolkitSection;
            const std::wstring id = WideOf(data->name());
            const wchar_t* title = data->shownTitle();
            // A section without a title is shown under its identifier.
            grid.show(window, id, title != nullptr && *title != 0 ? std::wstring(title) : id,
                      OvGridPlaceholder::RowsOf(stored));
        }
    return true;
}

void RecordingPresenter::setManifest(KVTToolkit::KVTManifest* to)
{
    manifest = to;
    _record("setManifest");
}

std::int32_t RecordingPresenter::position()
{
    _record("position");
    return historyPosition;
}

std::vector<std::wstring> RecordingPresenter::DefaultCommands()
{
    return {L"ACC_DIMENSIONTOOLS", L"DIMENSIONTOOLS", L"DIMENSIONTOOLS2", L"DIMENSIONTOOLS3D", L"PAN",
            L"SHOWMARKUPSTATUSHIGHLIGHT", L"ZOOMIN", L"ZOOMOUT"};
}

namespace {

// The handler behind the presenters' command entries. It logs the command id, applies the two zoom
// commands to the presenters of the given viewer and reports the command as handled whatever it
// was.
HRESULT PresenterCommand(IUnknown* viewer, WPARAM wParam, LPARAM, VARIANT_BOOL* handled)
{
    OvSiblingStandIns().callLog().write("presenter.command " + std::to_string(LOWORD(wParam)));
    // ZOOMIN and ZOOMOUT scale the paper, or the cube, of the viewer's
    // presenters.
    for (RecordingPresenter* presenter : RecordingPresenter::Alive()) {
        // Presenters belong to the command by their viewer pointer; with a null viewer all of them
        // are passed over.
        if (static_cast<IUnknown*>(presenter->viewer) != viewer || viewer == nullptr)
            continue;
        const std::wstring name = presenter->commandOfId(LOWORD(wParam));
        // One step multiplies or divides by 1.25 within the two limits: from 1 a step in gives
        // 1.25, and a step out brings it back to 1. The other commands skip the repaint below.
        if (name == L"ZOOMIN")
            presenter->zoom = std::min(presenter->zoom * 1.25, RecordingPresenter::LargestZoom);
        else if (name == L"ZOOMOUT")
            presenter->zoom = std::max(presenter->zoom / 1.25, RecordingPresenter::SmallestZoom);
        else
            continue;
        if (presenter->window != nullptr)
            InvalidateRect(presenter->window, nullptr, TRUE);
    }
    if (handled != nullptr)
        *handled = VARIANT_TRUE;
    return S_OK;
}

} // namespace

// Builds the map at the first call and keeps it, so names added to commands afterwards do not
// appear in it. An empty command list answers null, and the map may still be built later. The
// presenter owns the map.
CommandMap* RecordingPresenter::commandMap()
{
    if (commands.empty())
        return nullptr;
    if (!_commands) {
        auto made = std::make_unique<CommandMap>();
        std::vector<std::wstring> names = commands;
        // Ids are given out in sorted order, whatever order the names were set in: ZOOMIN and PAN
        // make PAN the first id and ZOOMIN the next. The sort works on a copy, so commands keeps
        // its own order.
        std::sort(names.begin(), names.end());
        std::int32_t id = FirstCommandId;
        for (const std::wstring& one : names) {
            // The reverse lookup that commandOfId uses when a command arrives. It has to be filled
            // before the id is advanced on the next line.
            _commandNames[id] = one;
            auto record = CommandMapEntry::make(one.c_str(), id++, &PresenterCommand);
            record->source = OvCommandSourcePresenter;
            made->add(one.c_str(), std::move(record));
        }
        _commands = std::move(made);
    }
    return _commands.get();
}

namespace {

std::mutex g_aliveLock;
std::set<RecordingPresenter*> g_alive;

} // namespace

// A copy made under the lock, so callers can walk it without holding the lock that constructors
// and destructors of presenters take. It holds plain pointers, good as long as those presenters
// live.
std::vector<RecordingPresenter*> RecordingPresenter::Alive()
{
    std::lock_guard<std::mutex> hold(g_aliveLock);
    return std::vector<RecordingPresenter*>(g_alive.begin(), g_alive.end());
}

// An id outside this presenter's map gives an empty name, which matches no command.
std::wstring RecordingPresenter::commandOfId(std::int32_t id) const
{
    auto at = _commandNames.find(id);
    return at != _commandNames.end() ? at->second : std::wstring();
}

RecordingPresenter::RecordingPresenter(OvCallLog& log, std::string name)
    : OvRecorder(log, std::move(name)), _markupAnswers(std::make_unique<MarkupAnswers>(*this))
{
    std::lock_guard<std::mutex> hold(g_aliveLock);
    g_alive.insert(this);
}

RecordingPresenter::~RecordingPresenter()
{
    {
        // The scope frees the lock before the log line is written.
        std::lock_guard<std::mutex> hold(g_aliveLock);
        g_alive.erase(this);
    }
    if (recordsDestruction)
        _record("destroyed");
}

// Gives an identifier the same colour in every run, through a 64-bit FNV-1a hash that takes each
// unit's low byte and then the rest of it. The multiplication wraps, as unsigned arithmetic does.
// Each colour channel is 40 plus seven bits of the hash, so it lies between 40 and 167.
COLORREF OvPlaceholderBandColor(const std::wstring& id)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (wchar_t unit : id) {
        hash = (hash ^ (static_cast<std::uint64_t>(unit) & 0xFF)) * 0x100000001b3ull;
        hash = (hash ^ (static_cast<std::uint64_t>(unit) >> 8)) * 0x100000001b3ull;
    }
    // Mid tones: never the white paper nor the grey canvas.
    return RGB(static_cast<BYTE>(40 + (hash & 0x7F)), static_cast<BYTE>(40 + ((hash >> 8) & 0x7F)),
               static_cast<BYTE>(40 + ((hash >> 16) & 0x7F)));
}

// Fits a paper centred into the bounds with its proportions kept and a margin around it. For
// bounds of 400 by 300, a paper of 210 by 297 and zoom 1, the margin is 15 and the height limits
// the scale to 270 / 297. The answer is left 105, top 15, right 295 and bottom 285.
RECT OvPlaceholderPaper(const RECT& bounds, double paperWidth, double paperHeight, double zoom)
{
    // Written as a negation so that a size that is not a number is caught along with zero and
    // negative ones. Both sides are replaced together, since one usable side alone gives no
    // proportion.
    if (!(paperWidth > 0) || !(paperHeight > 0)) {
        paperWidth = 210;
        paperHeight = 297;
    }
    const double width = bounds.right - bounds.left;
    const double height = bounds.bottom - bounds.top;
    const double margin = std::max(8.0, std::min(width, height) / 20);
    // Bounds smaller than the two margins would give a negative scale; it is held at zero, which
    // yields an empty rectangle in the middle. A zoom of zero or less counts as 1.
    const double scale = std::max(0.0, std::min((width - 2 * margin) / paperWidth, (height - 2 * margin) / paperHeight)) *
                         (zoom > 0 ? zoom : 1.0);
    const double w = paperWidth * scale;
    const double h = paperHeight * scale;
    const double left = bounds.left + (width - w) / 2;
    const double top = bounds.top + (height - h) / 2;
    // A paper larger than coordinates reach (a huge paper, a huge zoom)
    // stops at their end.
    auto place = [](double v) {
        // Half the largest coordinate, so the width between two clamped edges, at most twice this
        // value, still fits a LONG.
        constexpr double far = std::numeric_limits<LONG>::max() / 2;
        return static_cast<LONG>(std::lround(std::clamp(v, -far, far)));
    };
    return RECT{place(left), place(top), place(left + w), place(top + h)};
}

void OvPlaceholderFill(HDC dc, const RECT& area, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
}

void OvPlaceholderFrame(HDC dc, const RECT& area, COLORREF color, int width)
{
    // A thin frame is one closed line whose fifth point repeats the first. The right and bottom
    // edges of a RECT lie outside it, hence the minus one.
    if (width <= 1) {
        HPEN pen = CreatePen(PS_SOLID, 1, color);
        HGDIOBJ old = SelectObject(dc, pen);
        const POINT corners[] = {{area.left, area.top},
                                 {area.right - 1, area.top},
                                 {area.right - 1, area.bottom - 1},
                                 {area.left, area.bottom - 1},
                                 {area.left, area.top}};
        Polyline(dc, corners, 5);
        SelectObject(dc, old);
        DeleteObject(pen);
        return;
    }
    // Four bars inside the area.
    OvPlaceholderFill(dc, RECT{area.left, area.top, area.right, area.top + width}, color);
    OvPlaceholderFill(dc, RECT{area.left, area.bottom - width, area.right, area.bottom}, color);
    OvPlaceholderFill(dc, RECT{area.left, area.top, area.left + width, area.bottom}, color);
    OvPlaceholderFill(dc, RECT{area.right - width, area.top, area.right, area.bottom}, color);
}

// Draws two squares joined at their corners, centred in the bounds. Bounds of 300 by 240 with zoom
// 1.25 give a fitted size of 80, a side of 100 and an offset of 33. The front square then spans 84
// to 184 across and the back one 117 to 217.
void OvPlaceholderCube(HDC dc, const RECT& bounds, COLORREF color, int width, double zoom)
{
    const LONG fitted = std::min(bounds.right - bounds.left, bounds.bottom - bounds.top) / 3;
    // The least side of 8 keeps the cube visible in tiny bounds or at a tiny zoom. A zoom of zero
    // or less counts as 1.
    const LONG side = std::max<LONG>(8, static_cast<LONG>(static_cast<double>(fitted) * (zoom > 0 ? zoom : 1.0)));
    const LONG cx = (bounds.left + bounds.right) / 2, cy = (bounds.top + bounds.bottom) / 2;
    const LONG d = side / 3;
    const POINT front[] = {{cx - side / 2 - d / 2, cy - side / 2 + d / 2}, {cx + side / 2 - d / 2, cy - side / 2 + d / 2},
                           {cx + side / 2 - d / 2, cy + side / 2 + d / 2}, {cx - side / 2 - d / 2, cy + side / 2 + d / 2},
                           {cx - side / 2 - d / 2, cy - side / 2 + d / 2}};
    POINT back[5];
    for (int i = 0; i < 5; ++i)
        back[i] = POINT{front[i].x + d, front[i].y - d};
    HPEN pen = CreatePen(PS_SOLID, width, color);
    HGDIOBJ old = SelectObject(dc, pen);
    Polyline(dc, front, 5);
    Polyline(dc, back, 5);
    // Four edges join the squares; the fifth point repeats the first and needs none.
    for (int i = 0; i < 4; ++i) {
        MoveToEx(dc, front[i].x, front[i].y, nullptr);
        LineTo(dc, back[i].x, back[i].y);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Fills the band with the colour of the identifier and writes the title on it in white. The text
// length is passed along, as a string view need not end in a zero. The context keeps the
// transparent background mode and the white text colour afterwards.
void OvPlaceholderBand(HDC dc, const RECT& band, const std::wstring& id, std::wstring_view title)
{
    OvPlaceholderFill(dc, band, OvPlaceholderBandColor(id));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT label{band.left + 6, band.top, band.right - 4, band.bottom};
    // What does not fit ends in an ellipsis; a title of any length is
    // handed over as it is, without a copy.
    const int units = static_cast<int>(std::min<std::size_t>(title.size(), std::numeric_limits<int>::max()));
    DrawTextW(dc, title.data(), units, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

namespace {

// Swaps the byte order from 0xRRGGBB to that of a COLORREF, where red is the lowest byte: 0x102030
// becomes 0x302010.
COLORREF ColorOfPaper(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

} // namespace

// Paints the section in view over the canvas colour: a cube for a model, and for a sheet its
// paper, raster, title band and frame in that order, so later parts lie on top. With no recording
// section shown, or for other kinds, the canvas colour is all there is.
void RecordingPresenter::DrawPlaceholder(HDC dc, const RECT& bounds)
{
    OvPlaceholderFill(dc, bounds, backColor);
    auto* section = dynamic_cast<RecordingSection*>(shown);
    if (section == nullptr)
        return;
    const std::wstring id = WideOf(section->name());
    if (kind == KVTCore::KVTString(L"com.orvane.kvt.corpus")) {
        OvPlaceholderCube(dc, bounds, OvPlaceholderBandColor(id), 2, zoom);
        return;
    }
    if (kind != KVTCore::KVTString(L"com.orvane.kvt.lamina"))
        return;
    const KVTToolkit::KVTPaper* paper = section->paper();
    // A missing paper is passed as size zero, for which OvPlaceholderPaper uses its own default
    // proportions.
    const RECT sheet = OvPlaceholderPaper(bounds, paper != nullptr ? paper->width() : 0,
                                          paper != nullptr ? paper->height() : 0, zoom);
    const COLORREF published = paper != nullptr ? ColorOfPaper(paper->colour()) : RGB(255, 255, 255);
    // The marker lies above the 24 colour bits, so it cannot be mistaken for a real paper colour.
    // It selects the colour the sheet publishes, or white without a paper.
    OvPlaceholderFill(dc, sheet, paperColor == 0x01000000 ? published : paperColor);
    // A tenth of the sheet's height, but at least 20 and no more than the sheet itself: heights of
    // 270, 100 and 12 give bands of 27, 20 and 12.
    const LONG band = std::min<LONG>(sheet.bottom - sheet.top, std::max<LONG>(20, (sheet.bottom - sheet.top) / 10));
    // The raster is fitted below the band, which would hide its top.
    DrawOverlay(dc, RECT{sheet.left, sheet.top + band, sheet.right, sheet.bottom}, bounds);
    const KVTCore::KVTString& title = section->shownTitle();
    OvPlaceholderBand(dc, RECT{sheet.left, sheet.top, sheet.right, sheet.top + band}, id,
                      !title.isFixedASCII() && title.unitCount() != 0
                          ? std::wstring_view(static_cast<const wchar_t*>(title), title.unitCount())
                          : std::wstring_view(id));
    OvPlaceholderFrame(dc, sheet, RGB(0, 0, 0));
}

HRESULT RecordingPresenter::draw(ATL_DRAWINFO& info)
{
    // A picture that cannot be had (memory ran out) is left unfinished.
    if (info.hdcDraw != nullptr && info.prcBounds != nullptr) {
        try {
            DrawPlaceholder(info.hdcDraw, *info.prcBounds);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    std::string bounds;
    if (info.prcBounds != nullptr)
        bounds = std::to_string(info.prcBounds->left) + "," + std::to_string(info.prcBounds->top) + "," +
                 std::to_string(info.prcBounds->right) + "," + std::to_string(info.prcBounds->bottom);
    // The picture is painted before this, so it appears even when draw is made to fail. Such a
    // failure takes precedence over drawAnswer.
    const HRESULT hr = _record("draw", bounds);
    return FAILED(hr) ? hr : drawAnswer;
}

HWND RecordingPresenter::presenterWindow()
{
    _record("presenterWindow");
    return ownWindow;
}

// Lets the grid fit itself to the new size and logs the width from the low word and the height
// from the high one: 0x01E00280 gives "640,480".
void RecordingPresenter::resize(LPARAM size)
{
    grid.fit();
    _record("resize", std::to_string(LOWORD(static_cast<std::uintptr_t>(size))) + "," +
                          std::to_string(HIWORD(static_cast<std::uintptr_t>(size))));
}

void RecordingPresenter::sectionShown()
{
    _record("sectionShown");
    // The test matters because InvalidateRect with a null window invalidates every window on the
    // desktop. The same holds for the two colour setters below.
    if (window != nullptr)
        InvalidateRect(window, nullptr, TRUE);
}

void RecordingPresenter::setBackColor(COLORREF color)
{
    backColor = color;
    if (window != nullptr)
        InvalidateRect(window, nullptr, TRUE);
    _record("setBackColor", std::to_string(color));
}

void RecordingPresenter::setPaperColor(COLORREF color)
{
    paperColor = color;
    if (window != nullptr)
        InvalidateRect(window, nullptr, TRUE);
    _record("setPaperColor", std::to_string(color));
}

// Makes a presenter and fills in what the control gives it, along with the kind that decides how
// it draws. Presenters are numbered from 1 under the factory's name, such as "sheets.1" and
// "sheets.2". Null is the answer when create is made to fail or memory runs out.
Presenter* RecordingPresenterFactory::create(IOvEnsembleViewer* viewer, HWND window, EventLauncher* launcher)
{
    if (FAILED(_record("create")))
        return nullptr;
    auto* presenter = new (std::nothrow) RecordingPresenter(log(), name() + "." + std::to_string(++made));
    if (presenter != nullptr) {
        presenter->kind = _kind;
        presenter->viewer = viewer;
        presenter->window = window;
        presenter->launcher = launcher;
    }
    return presenter;
}

const wchar_t* RecordingPresenterFactory::sectionType()
{
    _record("sectionType");
    // Points into the factory's own string, so the text is good only while the factory lives.
    return static_cast<const wchar_t*>(_kind);
}

namespace {

// Presenters made by installed factories pass the setup's adjustment.
class InstalledPresenterFactory : public RecordingPresenterFactory {
public:
    using RecordingPresenterFactory::RecordingPresenterFactory;
    Presenter* create(IOvEnsembleViewer* viewer, HWND window, EventLauncher* launcher) override
    {
        // Held in a unique_ptr so that a presenter is freed if the adjustment throws. The cast
        // below relies on the base factory making a RecordingPresenter.
        std::unique_ptr<Presenter> made(RecordingPresenterFactory::create(viewer, window, launcher));
        if (made && OvSiblingStandIns().adjustPresenter)
            OvSiblingStandIns().adjustPresenter(*static_cast<RecordingPresenter*>(made.get()));
        return made.release();
    }
};

PresenterFactory* MakeInstalledFactory(OvPresenterModule module)
{
    static const struct {
        const char* name;
        const wchar_t* type;
    } modules[] = {{"sheets", L"com.orvane.kvt.lamina"}, {"models", L"com.orvane.kvt.corpus"},
                   {"grid", L"com.orvane.kvt.Data"}};
    // The table is indexed by the enum's value, so its rows must stay in the order Lamina, Corpus,
    // Grid.
    const auto& one = modules[static_cast<int>(module)];
    // A module is made absent by the table's name for it, for example "grid", and null is what the
    // caller then gets.
    if (OvSiblingStandIns().absentPresenterModules.count(one.name) != 0)
        return nullptr;
    return new (std::nothrow) InstalledPresenterFactory(OvSiblingStandIns().callLog(), one.name, one.type);
}

} // namespace

void RecordingPresenterFactory::Install() { SetPresenterFactoryCreator(&MakeInstalledFactory); }
void RecordingPresenterFactory::Uninstall() { SetPresenterFactoryCreator(nullptr); }

namespace {

// The setting appears as its position in the enum, so PaperVisible switched on reads "8 1".
// Inserting an enumerator before others changes the lines of those after it.
std::string SettingLine(OvViewerSetting setting, std::int64_t value)
{
    return std::to_string(static_cast<int>(setting)) + " " + std::to_string(value);
}

} // namespace

void RecordingSection::viewerSetting(OvViewerSetting setting, std::int64_t value)
{
    _record("setting", SettingLine(setting, value));
}

void RecordingPresenter::viewerSetting(OvViewerSetting setting, std::int64_t value)
{
    _record("setting", SettingLine(setting, value));
}

HRESULT RecordingPresenter::drawToDC(HDC, std::int32_t left, std::int32_t top, std::int32_t right,
                                     std::int32_t bottom)
{
    return _record("drawToDC", std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(right) +
                                   " " + std::to_string(bottom));
}

HRESULT RecordingPresenter::setObjectCommandStates(const ObjectFramework::ObjectHandleSet& selection)
{
    return _record("setObjectCommandStates", std::to_string(selection.size()));
}

// Logs the page rectangle in the order left, bottom, right, top: 0, 0, 210 and 297 on white paper
// give "0 0 210 297 white". Exactly VARIANT_TRUE counts as white; other values read "as-shown".
HRESULT RecordingPresenter::printToDC(HDC, double left, double bottom, double right, double top,
                                      VARIANT_BOOL whiteBackground)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%g %g %g %g %s", left, bottom, right, top,
                  whiteBackground == VARIANT_TRUE ? "white" : "as-shown");
    return _record("printToDC", buffer);
}

void RecordingPresenter::refreshPreferences(std::int32_t first, std::int32_t second)
{
    _record("refreshPreferences", std::to_string(first) + " " + std::to_string(second));
}

namespace {

// Converts a script's value to a double through a variant of its own, leaving the argument
// unchanged. What cannot be converted reads as -1.
double RealOf(const VARIANT& value)
{
    VARIANT converted;
    VariantInit(&converted);
    const double real =
        SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_R8)) ? converted.dblVal : -1.0;
    VariantClear(&converted);
    return real;
}

void PutReal(VARIANT* out, double value)
{
    if (out == nullptr)
        return;
    // Frees what the caller's variant held, so it must have been initialised before.
    VariantClear(out);
    out->vt = VT_R8;
    out->dblVal = value;
}

} // namespace

// Logs the point and answers it with 1, 2 and 3 added to x, y and z: (10, 20, 30) comes back as
// (11, 22, 33). The different offsets tell the axes apart in the result. An out pointer may be
// null, and on failure none is written.
HRESULT RecordingSectionScript::TransformPoint(LONG sourceType, VARIANT x, VARIANT y, VARIANT z,
                                               LONG destinationType, VARIANT* outX, VARIANT* outY, VARIANT* outZ)
{
    const double values[3] = {RealOf(x), RealOf(y), RealOf(z)};
    const HRESULT hr = _record("TransformPoint", std::to_string(sourceType) + " " + std::to_string(values[0]) + " " +
                                                     std::to_string(values[1]) + " " + std::to_string(values[2]) +
                                                     " " + std::to_string(destinationType));
    if (FAILED(hr))
        return hr;
    PutReal(outX, values[0] + 1);
    PutReal(outY, values[1] + 2);
    PutReal(outZ, values[2] + 3);
    return S_OK;
}

HRESULT RecordingSection::getThumbnailStream(KVTCore::KVTInputStream*& stream)
{
    stream = nullptr;
    const HRESULT hr = _record("getThumbnailStream");
    // A prepared failure is passed on; otherwise a section without thumbnailInStream answers
    // E_FAIL. The stream pointer is already null in both cases.
    if (FAILED(hr) || !thumbnailInStream)
        return FAILED(hr) ? hr : E_FAIL;
    const std::vector<std::uint8_t>& bytes = heldOrNone().thumbnailBytes;
    stream = new KVTCore::KVTBufferInputStream(bytes.data(), bytes.size());
    return S_OK;
}

HRESULT RecordingSection::getThumbnailFile(KVTCore::KVTString& path)
{
    const HRESULT hr = _record("getThumbnailFile");
    const std::wstring& thumbnail = heldOrNone().thumbnailPath;
    // An unset thumbnail path answers E_FAIL and leaves the caller's path as it was.
    if (FAILED(hr) || thumbnail.empty())
        return FAILED(hr) ? hr : E_FAIL;
    path = KVTCore::KVTString(thumbnail.c_str());
    return S_OK;
}

bool RecordingSection::hasAnimation()
{
    _record("hasAnimation", animated ? "true" : "false");
    return animated;
}

RecordingLaminaSection::RecordingLaminaSection(OvCallLog& log, std::string id, double order)
    : RecordingSection(log, std::move(id), KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType), order)
{
}

RecordingLaminaSection::RecordingLaminaSection(OvCallLog& log, std::string id, const KVTToolkit::KVTSharedText& type,
                                               double order)
    : RecordingSection(log, std::move(id), type, order)
{
}

RecordingLaminaSection::~RecordingLaminaSection()
{
    // Releases the references that getLayers and getPaper keep between calls; either may be null
    // when it was never asked for.
    if (layers != nullptr)
        layers->Release();
    if (paperObject != nullptr)
        paperObject->Release();
}

HRESULT RecordingLaminaSection::getPaper(IUnknown** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    const HRESULT hr = _record("getPaper");
    if (FAILED(hr))
        return hr;
    // Once kept, the same paper object is given at every call, so it does not follow a later
    // change of the sheet's size.
    if (paperObject == nullptr) {
        auto* made = KVTComObject<IOvPaper>::Create<OvPaperStandIn>();
        if (made == nullptr)
            return E_OUTOFMEMORY;
        // The sheet's own paper (units 1 inches, 2 millimetres); a sheet
        // whose package part is not read yet has none to give, and gives
        // the fixed one until then.
        const KVTToolkit::KVTPaper* own = paper();
        if (own != nullptr && own->width() > 0 && own->height() > 0) {
            made->width = own->width();
            made->height = own->height();
            made->units = own->units() == KVTToolkit::KVTPaper::Inches        ? 1
                          : own->units() == KVTToolkit::KVTPaper::Millimetres ? 2
                                                                              : 0;
        } else if (toolkitSection() != nullptr) {
            *out = static_cast<IOvPaper*>(made);
            // This paper is not kept, so the next call looks at the sheet again and can find its
            // real size. The reference it was created with goes to the caller, which is why none
            // is added.
            return S_OK;
        }
        paperObject = static_cast<IOvPaper*>(made);
    }
    // The caller gets a reference of its own; the one from creation stays with the section until
    // its destructor.
    paperObject->AddRef();
    *out = paperObject;
    return S_OK;
}

HRESULT RecordingLaminaSection::getLayers(IDispatch** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    const HRESULT hr = _record("getLayers");
    if (FAILED(hr))
        return hr;
    // Made once and then shared, so a later call sees the same collection, with whatever was put
    // into it.
    if (layers == nullptr) {
        auto* made = KVTComObject<IDispatch>::Create<OvCollectionStandIn>();
        if (made == nullptr)
            return E_OUTOFMEMORY;
        layers = made;
    }
    *out = layers;
    layers->AddRef();
    return S_OK;
}

// ---- the raster overlay of a placeholder sheet ----

void RecordingPresenter::DrawOverlay(HDC dc, const RECT& area, const RECT& visible)
{
    auto* section = dynamic_cast<RecordingSection*>(shown);
    // Without a package path or a toolkit section there is nothing to read the raster from, and
    // the sheet stays plain.
    if (section == nullptr || section->packagePath().empty() || section->toolkitSection() == nullptr)
        return;
    // The overlay is read once for each change of the section shown, and an empty result is kept
    // too, so repaints do not open the package again. A new path or password for the same section
    // therefore takes effect after another section was drawn or forgetSections was called.
    if (overlaySection != section) {
        overlaySection = section;
        overlay = OvReadSheetOverlay(*section->toolkitSection(), KVTCore::KVTString(section->packagePath().c_str()),
                                     KVTCore::KVTString(section->packagePassword.c_str()));
    }
    OvDrawOverlay(dc, area, overlay, &visible);
}
