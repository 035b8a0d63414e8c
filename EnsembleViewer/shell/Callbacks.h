#pragma once

// A command bound to a member operation of an object (the control).

class CCallback {
public:
    virtual ~CCallback() = default;
    virtual void invoke() = 0;
};

// Runs `member` on `object`, which it does not own. A member of a base
// class is adjusted to that base by the member pointer itself.
template <class C, class R = void>
class CMemFunCallback : public CCallback {
public:
    using Member = R (C::*)();

    CMemFunCallback(C* object, Member member) noexcept : _object(object), _member(member) {}
    void invoke() override { (_object->*_member)(); }

private:
    C* _object;
    Member _member;
};
