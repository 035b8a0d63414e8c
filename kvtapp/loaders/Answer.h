#pragma once

#include "kvtapp/Loader.h"
#include "kvtapp/Message.h"

#include <cstdint>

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

} // namespace KVTApplicationFramework::LoaderAnswers
