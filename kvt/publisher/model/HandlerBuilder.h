#pragma once

// Shared by the three handler-builder interfaces: every getter the builder
// does not offer refuses with its own name.
#define KVT_HANDLER_GETTER_DECLARE(name) virtual BBaseOpcodeHandler* name();

#define KVT_HANDLER_GETTER_REFUSE(builder, name)                                             \
    BBaseOpcodeHandler* KVTToolkit::builder::name()                                         \
    {                                                                                        \
        KVT_THROW(KVTNotImplementedException, L"Handler not available in this builder",     \
                  "KVTToolkit::" #builder "::" #name);                                       \
    }
