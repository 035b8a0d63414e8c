#pragma once

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/Loader.h"
#include "kvtapp/Message.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <memory>
#include <vector>

// How both loaders send a message and read its answer.
namespace KVTApplicationFramework::LoaderAnswers {

using Response = KVTAppMessage::Response;

// Answer statuses as the loaders read them.
constexpr std::int32_t Skip = 0;
constexpr std::int32_t Ends = Response::EndsWalk;
constexpr std::int32_t GoOn = Response::DefaultStatus;

// The answer of one dispatch, deleted with the holder, also when a handler
// throws after another one answered.
class Answer {
public:
    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() { delete _response; }

    Response** slot() noexcept { return &_response; }
    bool none() const noexcept { return _response == nullptr; }
    bool is(std::int32_t status) const noexcept { return _response && _response->status() == status; }
    // No answer or status 2.
    bool goesOn() const noexcept { return !_response || _response->status() == GoOn; }
    // The answer when it is of the class the sender reads; an answer of
    // another class counts for its status only.
    template <class R>
    const R* as() const noexcept
    {
        return dynamic_cast<const R*>(_response);
    }

private:
    Response* _response = nullptr;
};

template <class M>
void Send(KVTAppLoader& loader, M& message, Answer& answer)
{
    loader.dispatch(message, answer.slot());
}

// Sends a message whose answer counts only as "2 or none".
template <class M>
bool SendGoesOn(KVTAppLoader& loader, M&& message)
{
    Answer answer;
    Send(loader, message, answer);
    return answer.goesOn();
}

// Asks the package-encrypted question and hands an offered password to the
// reader; last is the password it was given before. Up front, no answer or
// status 2 goes on (a password offered or not). Asked again after a wrong
// password, only status 2 with a new password goes on: the same one would
// fail the same way, for ever.
inline bool AskPassword(KVTAppLoader& loader, KVTToolkit::KVTPackageReader& reader, KVTCore::KVTString& last,
                        bool again)
{
    KVTAppPackageEncryptedMessage encrypted;
    Answer answer;
    Send(loader, encrypted, answer);
    if (again ? !answer.is(GoOn) : !answer.goesOn())
        return false;
    const auto* offered = answer.as<KVTAppPackageEncryptedMessage::Response>();
    const bool given = offered && offered->password().unitCount() != 0;
    if (again && (!given || offered->password() == last))
        return false;
    if (given) {
        reader.setPassword(offered->password());
        last = offered->password();
    }
    return true;
}

// Announces the manager's contents as the file load does: by id, each
// looked up again before use (a handler may drop one meanwhile),
// ContentFound and then, unless it ended the load, ContentAvailable. The
// ids done says are left out. False: the load ends.
template <class Done>
bool AnnounceContents(KVTAppLoader& loader, KVTToolkit::KVTContentManager& manager, Done&& done)
{
    static constexpr const wchar_t* kvtSourceUnit = L"kvtapp/loaders/Answer";
    std::vector<KVTCore::KVTString> ids;
    {
        std::unique_ptr<KVTCore::KVTKVConstIterator<KVTCore::KVTString, KVTToolkit::KVTContent*>> contents(
            manager.contents().constIterator());
        if (!contents)
            KVT_THROW(KVTMemoryException, L"Failed to allocate iterator",
                      "KVTApplicationFramework::LoaderAnswers::AnnounceContents");
        for (; contents->valid(); contents->next())
            if (!done(contents->key()))
                ids.push_back(contents->key());
    }
    for (const KVTCore::KVTString& id : ids) {
        KVTToolkit::KVTContent* const* held = manager.contents().find(id);
        if (!held)
            continue;
        {
            KVTAppContentFoundMessage found((*held)->href());
            Answer answer;
            Send(loader, found, answer);
            if (answer.is(Ends))
                return false;
        }
        if ((held = manager.contents().find(id)) != nullptr) {
            KVTAppContentAvailableMessage available(*held);
            Answer ignored;
            Send(loader, available, ignored);
        }
    }
    return true;
}

} // namespace KVTApplicationFramework::LoaderAnswers
