#pragma once

// The three update messages the master command map sends are module
// messages.

#include "EnsembleViewer/shell/ModuleMessages.h"
