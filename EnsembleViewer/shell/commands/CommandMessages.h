#pragma once

// The three update messages of the master command map. The module's message
// set carries them once it is there; until then they are declared here in
// the same form.

#if __has_include("EnsembleViewer/shell/ModuleMessages.h")
#include "EnsembleViewer/shell/ModuleMessages.h"
#else
#include "kvtapp/Message.h"
#include "kvtcore/String.h"

#include <cstdint>

#define OV_COMMAND_UPDATE_MESSAGE(Name, Type, accessor)                                             \
    class Name : public ::KVTApplicationFramework::KVTAppMessage {                                  \
        KVT_APP_MESSAGE(Name)                                                                       \
                                                                                                    \
    public:                                                                                         \
        Name(const KVTCore::KVTString& command, Type value) : _command(command), _value(value) {}   \
        const KVTCore::KVTString& command() const noexcept { return _command; }                     \
        Type accessor() const noexcept { return _value; }                                           \
                                                                                                    \
    private:                                                                                        \
        KVTCore::KVTString _command;                                                                \
        Type _value;                                                                                \
    };

OV_COMMAND_UPDATE_MESSAGE(CommandShowUpdatedMessage, bool, visible)
OV_COMMAND_UPDATE_MESSAGE(CommandEnableUpdatedMessage, bool, enabled)
OV_COMMAND_UPDATE_MESSAGE(CommandStateUpdatedMessage, std::uint32_t, state)

#undef OV_COMMAND_UPDATE_MESSAGE
#endif
