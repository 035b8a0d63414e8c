#include "platform/mail/Mapi.h"

#include "platform/kernel/Library.h"

#include <atomic>
#include <mutex>

namespace {

struct Script {
    std::mutex mutex;
    ULONG answer = SUCCESS_SUCCESS;
    std::vector<KVTPlatform::MapiRecordedCall> calls;
    unsigned loads = 0;
};

Script& script()
{
    static Script* all = new Script;
    return *all;
}

KVTPlatform::MapiText text(const char* s)
{
    KVTPlatform::MapiText t;
    if (s != nullptr) {
        t.present = true;
        t.text = s;
    }
    return t;
}

ULONG sendMail(LHANDLE session, std::uintptr_t uiParam, MapiMessage* message, FLAGS flags, ULONG reserved)
{
    if (message == nullptr)
        return MAPI_E_FAILURE;
    KVTPlatform::MapiRecordedCall call;
    call.session = session;
    call.uiParam = uiParam;
    call.flags = flags;
    call.reserved = reserved;
    call.subject = text(message->lpszSubject);
    call.noteText = text(message->lpszNoteText);
    call.otherFieldsZero = message->ulReserved == 0 && message->lpszMessageType == nullptr &&
                           message->lpszDateReceived == nullptr && message->lpszConversationID == nullptr &&
                           message->flFlags == 0 && message->lpOriginator == nullptr && message->nRecipCount == 0 &&
                           message->lpRecips == nullptr;
    call.fileCount = message->nFileCount;
    call.filesNull = message->lpFiles == nullptr;
    for (ULONG i = 0; message->lpFiles != nullptr && i < message->nFileCount; ++i) {
        const MapiFileDesc& f = message->lpFiles[i];
        call.files.push_back({f.flFlags, f.nPosition, text(f.lpszPathName), text(f.lpszFileName),
                              f.lpFileType != nullptr || f.ulReserved != 0});
    }
    Script& s = script();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.push_back(std::move(call));
    return s.answer;
}

} // namespace

namespace KVTPlatform {

void RegisterMapi(ULONG answer, bool withExport)
{
    Script& s = script();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.answer = answer;
        s.calls.clear();
        s.loads = 0;
    }
    CodeModule module;
    if (withExport)
        module.exports["MAPISendMail"] = reinterpret_cast<FARPROC>(&sendMail);
    module.onAttach = [](bool attach) {
        Script& all = script();
        std::lock_guard<std::mutex> hold(all.mutex);
        all.loads = attach ? 1u : 0u;
    };
    RegisterModule(L"MAPI32.DLL", std::move(module));
}

void UnregisterMapi() { UnregisterModule(L"MAPI32.DLL"); }

std::vector<MapiRecordedCall> MapiCalls()
{
    Script& s = script();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.calls;
}

unsigned MapiLoads()
{
    Script& s = script();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.loads;
}

} // namespace KVTPlatform
