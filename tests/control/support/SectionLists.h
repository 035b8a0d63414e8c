#pragma once

// Recording sections entered into a control's two section maps by name and
// order; the control empties its maps when it goes.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"

#include <memory>
#include <string>
#include <vector>

struct Lists {
    explicit Lists(COvEnsembleViewer* control) : control(control) {}
    RecordingSection* add(const std::string& id, const KVTCore::KVTString& type, double order)
    {
        sections.push_back(std::make_unique<RecordingSection>(log, id, type, order));
        RecordingSection* section = sections.back().get();
        control->m_sectionsByName.emplace(KVTCore::KVTString(std::wstring(id.begin(), id.end()).c_str()), section);
        control->m_sectionsInOrder.emplace(order, section);
        return section;
    }
    COvEnsembleViewer* control;
    OvCallLog log;
    std::vector<std::unique_ptr<RecordingSection>> sections;
};
