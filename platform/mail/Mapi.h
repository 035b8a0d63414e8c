#pragma once

// Simple MAPI's records and "MAPI32.DLL" as a scripted stand-in code module
// that tests register: MAPISendMail records the message and its flags (a
// deep copy) and answers a scripted code. It starts no program, opens no
// socket and writes no mail. Without a registration no such module exists.

#include "platform/Types.h"

#include <string>
#include <vector>

using FLAGS = ULONG;
using LHANDLE = std::uintptr_t;

struct MapiFileDesc {
    ULONG ulReserved;
    ULONG flFlags;
    ULONG nPosition;
    char* lpszPathName;
    char* lpszFileName;
    void* lpFileType;
};

struct MapiRecipDesc;

struct MapiMessage {
    ULONG ulReserved;
    char* lpszSubject;
    char* lpszNoteText;
    char* lpszMessageType;
    char* lpszDateReceived;
    char* lpszConversationID;
    FLAGS flFlags;
    MapiRecipDesc* lpOriginator;
    ULONG nRecipCount;
    MapiRecipDesc* lpRecips;
    ULONG nFileCount;
    MapiFileDesc* lpFiles;
};

constexpr FLAGS MAPI_LOGON_UI = 0x1;
constexpr FLAGS MAPI_DIALOG = 0x8;
constexpr ULONG SUCCESS_SUCCESS = 0;
constexpr ULONG MAPI_E_USER_ABORT = 1;
constexpr ULONG MAPI_E_FAILURE = 2;

using MAPISendMailFunction = ULONG (*)(LHANDLE session, std::uintptr_t uiParam, MapiMessage* message, FLAGS flags,
                                       ULONG reserved);

namespace KVTPlatform {

// One call as the stand-in saw it; a null text is `present` false.
struct MapiText {
    bool present = false;
    std::string text;
};
struct MapiRecordedFile {
    ULONG flags = 0;
    ULONG position = 0;
    MapiText pathName;
    MapiText fileName;
    bool hasFileType = false;
};
struct MapiRecordedCall {
    LHANDLE session = 0;
    std::uintptr_t uiParam = 0;
    FLAGS flags = 0;
    ULONG reserved = 0;
    MapiText subject;
    MapiText noteText;
    bool otherFieldsZero = true; // type, date, conversation, flags, originator, recipients
    ULONG fileCount = 0;
    bool filesNull = true;
    std::vector<MapiRecordedFile> files;
};

// Registers "MAPI32.DLL" whose MAPISendMail answers `answer`; with
// `withExport` false the module exports nothing.
void RegisterMapi(ULONG answer = SUCCESS_SUCCESS, bool withExport = true);
void UnregisterMapi();
std::vector<MapiRecordedCall> MapiCalls();
// How many loads of "MAPI32.DLL" are not freed (0 once every send ended).
unsigned MapiLoads();

} // namespace KVTPlatform
