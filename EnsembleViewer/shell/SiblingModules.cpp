/*
 * Forwards the static create calls for presenter factories, document editors, control editors and
 * the thumbnail pool to function pointers that can be replaced at run time. A create call answers
 * null while its pointer is null, which is the starting state. The setters swap the pointer
 * atomically and hand back the one before, so a caller can put it back later.
 */
#include "EnsembleViewer/shell/SiblingModules.h"

#include <atomic>

// Without the editor module there is no editor and no thumbnail pool: the
// hooks stand where the module would be loaded.
namespace {
std::atomic<DocumentEditor::Creator> editorCreator{nullptr};
std::atomic<ThumbsThreadPool::Creator> poolCreator{nullptr};
std::atomic<EnsembleEditor::Creator> controlEditorCreator{nullptr};
std::atomic<PresenterFactoryCreator> presenterFactoryCreator{nullptr};
} // namespace

PresenterFactory* CreatePresenterFactory(OvPresenterModule module)
{
    // The pointer is loaded once into a local, so the null test and the call use the same hook
    // even if another thread swaps it in between.
    const PresenterFactoryCreator creator = presenterFactoryCreator.load();
    return creator != nullptr ? creator(module) : nullptr;
}

PresenterFactoryCreator SetPresenterFactoryCreator(PresenterFactoryCreator creator) noexcept
{
    return presenterFactoryCreator.exchange(creator);
}

DocumentEditor* DocumentEditor::create(OvDocument* document)
{
    const Creator creator = editorCreator.load();
    return creator != nullptr ? creator(document) : nullptr;
}

DocumentEditor::Creator DocumentEditor::setCreator(Creator creator) noexcept
{
    return editorCreator.exchange(creator);
}

ThumbsThreadPool* ThumbsThreadPool::Create()
{
    const Creator creator = poolCreator.load();
    return creator != nullptr ? creator() : nullptr;
}

ThumbsThreadPool::Creator ThumbsThreadPool::setCreator(Creator creator) noexcept
{
    return poolCreator.exchange(creator);
}

EnsembleEditor* EnsembleEditor::create(IUnknown* viewer)
{
    const Creator creator = controlEditorCreator.load();
    return creator != nullptr ? creator(viewer) : nullptr;
}

EnsembleEditor::Creator EnsembleEditor::setCreator(Creator creator) noexcept
{
    return controlEditorCreator.exchange(creator);
}
