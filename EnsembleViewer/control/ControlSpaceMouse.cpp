// The 3D mouse's device events and the clipboard's late rendering, both
// handed to the current presenter on the user-interface thread.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/ControlSpaceMouse.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/spacemouse/SpaceMouse.h"

#include <mutex>

namespace {

// One pair of motion events for every control of the process, as the
// driver delivers them: two events make one motion.
struct MotionAccumulator {
    std::mutex mutex;
    std::int32_t values[6] = {};
    std::int32_t pairs = 0;
};

MotionAccumulator& Accumulator()
{
    static MotionAccumulator accumulator;
    return accumulator;
}

} // namespace

void OvResetSpaceMouseMotion() noexcept
{
    MotionAccumulator& a = Accumulator();
    std::lock_guard<std::mutex> hold(a.mutex);
    for (auto& value : a.values)
        value = 0;
    a.pairs = 0;
}

LRESULT COvEnsembleViewer::OnSpaceMouseMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    if (m_currentPresenter == nullptr)
        return 0;
    SiGetEventData data;
    SiGetEventWinInit(&data, message, wParam, lParam);
    SiSpwEvent event;
    if (SiGetEvent(static_cast<SiHdl>(m_spaceMouse), 0, &data, &event) != SI_IS_EVENT)
        return 0;
    switch (event.type) {
    case SI_BUTTON_EVENT:
        m_currentPresenter->spaceMouseButton(SiButtonPressed(&event));
        break;
    case SI_MOTION_EVENT: {
        std::int32_t sum[6];
        bool complete = false;
        {
            MotionAccumulator& a = Accumulator();
            std::lock_guard<std::mutex> hold(a.mutex);
            if (++a.pairs == 2) {
                for (int axis = 0; axis < 6; ++axis)
                    a.values[axis] += static_cast<std::int32_t>(event.data[axis]);
                a.pairs = 0;
                complete = true;
            } else {
                for (int axis = 0; axis < 6; ++axis)
                    a.values[axis] = static_cast<std::int32_t>(event.data[axis]);
            }
            std::copy(std::begin(a.values), std::end(a.values), sum);
        }
        // The presenter is called outside the lock.
        if (complete)
            m_currentPresenter->spaceMouseMotion(sum);
        break;
    }
    case SI_ZERO_EVENT:
        OvResetSpaceMouseMotion();
        m_currentPresenter->spaceMouseRest();
        break;
    default:
        break;
    }
    return 0;
}

LRESULT COvEnsembleViewer::OnRenderFormat(WPARAM format)
{
    if (m_currentPresenter == nullptr)
        return 0;
    if (auto* editor = dynamic_cast<LaminaEditor*>(m_currentPresenter->editor()))
        editor->renderFormat(static_cast<UINT>(format));
    return 0;
}
