// The section lists of the control: who is recorded, in which order, and
// where a section stands among its kind.

#include "EnsembleViewer/control/ControlSections.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"

#include <iterator>
#include <memory>

using namespace KVTApplicationFramework;

const wchar_t* const OvNavigationCommands[8] = {L"NEXT",     L"PREVIOUS",     L"LAST",     L"FIRST",
                                                L"DATANEXT", L"DATAPREVIOUS", L"DATALAST", L"DATAFIRST"};

namespace {

// An index of -1 means nothing of the kind is shown, and then any section at all is a way forward.
// With three sections, -1 and 1 give true and 2, the last, gives false.
bool Forward(std::int32_t count, std::int32_t index) noexcept
{
    return (count > 0 && index == -1) || (count > 1 && index + 1 < count);
}

// False for the first section and also for -1: with nothing shown there is nowhere to go back to.
bool Backward(std::int32_t index) noexcept { return index > 0; }

} // namespace

OvNavigationStates OvComputeNavigationStates(std::int32_t graphics, std::int32_t data, bool graphic,
                                             std::int32_t index) noexcept
{
    // Only one kind has a place; the other gets -1, so it can be entered but not stepped back in.
    // With 3 graphic and 2 data sections and the graphic one at index 2, PREVIOUS, FIRST, DATANEXT
    // and DATALAST are enabled and the other four are not.
    const std::int32_t gi = graphic ? index : -1;
    const std::int32_t di = graphic ? -1 : index;
    return {{Forward(graphics, gi), Backward(gi), Forward(graphics, gi), Backward(gi), Forward(data, di),
             Backward(di), Forward(data, di), Backward(di)}};
}

// The result tells whether the type could be read; the answer itself is in data, which is left
// alone on failure. Callers must check both.
bool COvEnsembleViewer::IsDataSection(OvSection* section, bool& data)
{
    KVTCore::KVTString type;
    if (section == nullptr || FAILED(section->getType(type)))
        return false;
    // Asked of every section each time the places or counts are made again:
    // the type is compared where it is, no text is made for it.
    data = type.holdsUnits(KVTToolkit::KVTDataSectionType, std::size(KVTToolkit::KVTDataSectionType) - 1);
    return true;
}

int SectionMap::graphicCount()
{
    // The count is kept with the change number it was made at, and made again only when the map
    // has moved on.
    if (_counted != changes()) {
        int graphics = 0;
        for (const auto& [id, section] : *this) {
            bool data = false;
            // A section of unreadable type belongs to neither kind and is not counted.
            if (COvEnsembleViewer::IsDataSection(section, data) && !data)
                ++graphics;
        }
        _graphics = graphics;
        _counted = changes();
    }
    return _graphics;
}

// Splits the plot order into one list per kind and notes where each section stands. The returned
// reference is to the kept copy, which a later call may replace, so callers hold the map's lock
// while they use it.
const OvSectionPlaces& OrderedSectionMap::places()
{
    if (_placed != changes()) {
        OvSectionPlaces made;
        made.at.reserve(size());
        for (const auto& [order, one] : *this) {
            bool isData = false;
            if (!COvEnsembleViewer::IsDataSection(one, isData))
                continue;
            std::vector<OvSection*>& kind = isData ? made.data : made.graphics;
            // The size before the push is the new section's index. The order graphic, data,
            // graphic gives places 0, 0 and 1.
            made.at.add(one, {isData, static_cast<std::int32_t>(kind.size())});
            kind.push_back(one);
        }
        made.at.seal();
        // The result is built aside and the change number is stored last, so an exception on the
        // way leaves the old places marked out of date and the next call tries again.
        _places = std::move(made);
        _placed = changes();
    }
    return _places;
}

// Returns whether the section is graphic, which is also the answer for none or an unknown one. In
// those cases the index is left as it came in, unless the list is empty, so callers set it to -1
// beforehand.
bool COvEnsembleViewer::LocateSection(OvSection* section, std::int32_t& index, std::int32_t& graphics,
                                      std::int32_t& data)
{
    OvSectionMapLock<OrderedSectionMap> hold(m_sectionsInOrder);
    graphics = 0;
    data = 0;
    if (m_sectionsInOrder.empty()) {
        index = -1;
        return true;
    }
    const OvSectionPlaces& places = m_sectionsInOrder.places();
    graphics = static_cast<std::int32_t>(places.graphics.size());
    data = static_cast<std::int32_t>(places.data.size());
    if (section == nullptr)
        return true;
    const auto* at = places.at.find(section);
    if (at == nullptr)
        return true;
    index = at->second;
    return !at->first;
}

// Exact identifiers only; titles, positions and other spellings are FindSection's business. The
// lock ends with the call and does not keep the section alive.
OvSection* COvEnsembleViewer::RecordedSection(const KVTCore::KVTString& id)
{
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    const auto at = m_sectionsByName.find(id);
    return at != m_sectionsByName.end() ? at->second : nullptr;
}

// Takes the section out of both lists, then removes its handlers. An unknown identifier also gives
// 0; 1 is kept for a closing control.
std::int32_t COvEnsembleViewer::ForgetSection(const KVTCore::KVTString& id)
{
    if (IsClosingOrDestroyed())
        return 1;
    OvSection* forgotten = nullptr;
    {
        OvSectionMapLock<SectionMap> names(m_sectionsByName);
        auto at = m_sectionsByName.find(id);
        if (at != m_sectionsByName.end()) {
            forgotten = at->second;
            m_sectionsByName.erase(at);
        }
    }
    if (forgotten == nullptr)
        return 0;
    {
        OvSectionMapLock<OrderedSectionMap> order(m_sectionsInOrder);
        // This list is keyed by plot order, so the identifier has to be asked of each section. The
        // walk must stop after erasing, as the iterator is no longer valid.
        for (auto at = m_sectionsInOrder.begin(); at != m_sectionsInOrder.end(); ++at) {
            KVTCore::KVTString name;
            if (at->second != nullptr && SUCCEEDED(at->second->getId(name)) && name == id) {
                m_sectionsInOrder.erase(at);
                break;
            }
        }
    }
    // Done after both locks are released, so that the call out of the control does not hold up
    // other users of the lists.
    UnregisterReadySectionHandlers(forgotten, *this);
    return 0;
}

// Makes the ordered list anew from the document. The lock covers clearing and filling, so no
// reader that takes it sees half a list.
void COvEnsembleViewer::RebuildSectionOrder()
{
    if (m_document == nullptr)
        return;
    std::unique_ptr<KVTCore::KVTIterator<KVTAppSection*>> walk(m_document->getSections(false));
    OvSectionMapLock<OrderedSectionMap> order(m_sectionsInOrder);
    m_sectionsInOrder.clear();
    for (; walk && walk->valid(); walk->next()) {
        KVTAppSection* section = walk->get();
        if (section == nullptr)
            continue;
        const double plot = section->toolkitSection() != nullptr ? section->toolkitSection()->plotOrder() : 0.0;
        // A section that is not an OvSection is entered as null, so walkers of this list must
        // expect null entries.
        m_sectionsInOrder.emplace(plot, dynamic_cast<OvSection*>(section));
    }
}

// True only if there are sections and each one is restricted. An empty list or a single null entry
// leaves printing allowed.
bool COvEnsembleViewer::AllSectionsPrintRestricted()
{
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    if (m_sectionsByName.empty())
        return false;
    for (const auto& [id, section] : m_sectionsByName)
        if (section == nullptr || !section->isPrintRestricted())
            return false;
    return true;
}

bool COvEnsembleViewer::IsClosing() const
{
    // A control without a state object counts as not closing.
    return m_state != nullptr && m_state->test(OvViewerAborting | OvViewerClosing);
}

bool COvEnsembleViewer::IsClosingOrDestroyed() const
{
    return m_state != nullptr && m_state->test(OvViewerAborting | OvViewerClosing | OvViewerShuttingDown);
}
