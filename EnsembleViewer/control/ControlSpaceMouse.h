#pragma once

// The process-wide motion accumulator of the 3D mouse: zeroed by a rest
// event; tests start from zero.
void OvResetSpaceMouseMotion() noexcept;
