// What the presenters and the command map tell the control, turned into
// items for the container, and the sections' page cache.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/shell/SiblingModules.h"

COvEnsembleViewer::Response* COvEnsembleViewer::handle(DisableSectionCacheMessage& message)
{
    if (!m_pageCacheEnabled)
        return nullptr;
    if (m_currentSection != nullptr && m_currentSection->isCacheHeld())
        return nullptr;
    OvSection* sender = nullptr;
    for (const auto& [type, presenter] : m_presenters) {
        if (presenter != nullptr && (sender = presenter->findSection(message.section())) != nullptr)
            break;
    }
    m_pageCacheEnabled = false;
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    for (const auto& [id, section] : m_sectionsByName)
        if (section != nullptr && section != sender)
            section->dropCache();
    return nullptr;
}

void COvEnsembleViewer::AnnounceSection(const KVTCore::KVTString&) {}
