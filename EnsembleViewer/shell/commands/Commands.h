#pragma once

// The control's own commands and the road of a WM_COMMAND through the
// command maps.

#include "EnsembleViewer/shell/commands/MasterCommandMap.h"

#include <functional>
#include <map>
#include <span>
#include <string>

struct OvCommandRow {
    const wchar_t* name;
    std::int32_t id;
};

// The control's commands in registration order (87).
std::span<const OvCommandRow> OvControlCommands();

// Handlers by command name; each is attached by the code that provides it.
using OvCommandHandlers = std::map<std::wstring, CommandHandler>;

// Builds one record per command into `own` (with its handler, if any), lets
// `editor` add records of its own, then registers them all in `master`.
HRESULT RegisterCommands(CommandMap& own, MasterCommandMap& master, const OvCommandHandlers& handlers,
                         const std::function<void(CommandMap&)>& editor = {});

// The WM_COMMAND handler's walk for notification codes 0 to 2: the entry of
// the id must carry that id and be enabled and visible; sources are asked
// in the order secondary, grid data, primary (the first two swapped while
// "ACTIVEPANE" lacks the toggle bit) until a handler sets handled. The
// result of the first source in that order becomes 0 unless the id is 2032.
// False when no handler ran.
bool OvRunCommand(const MasterCommandMap& master, CommandMap* gridSource, IUnknown* viewer, WPARAM wParam,
                  LPARAM lParam, LRESULT* result);
