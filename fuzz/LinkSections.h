#pragma once

// A control over the host stand-ins listing 0 to 3 sheet sections, for the
// targets that translate view links against the document's section count.

#include "fuzz/ControlHarness.h"

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "kvt/package/SectionKinds.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

struct LinkSections {
    OvCallLog log;
    COvEnsembleViewer* control = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    LinkSections()
    {
        control = MakeFuzzControlWithResources(L"" OV_MODULE_FOLDER);
        if (control->m_urlService == nullptr)
            std::abort();
        for (int i = 0; i < 3; ++i)
            sections.push_back(std::make_unique<RecordingSection>(log, "s" + std::to_string(i),
                                                                  KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType),
                                                                  i));
    }
    // The control lists the first `count` sections.
    void list(int count)
    {
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
        for (int i = 0; i < count; ++i) {
            RecordingSection* section = sections[static_cast<std::size_t>(i)].get();
            control->m_sectionsByName.emplace(KVTCore::KVTString((L"s" + std::to_wstring(i)).c_str()), section);
            control->m_sectionsInOrder.emplace(i, section);
        }
    }
};
