#pragma once

#include "tegula/Exception.h"
#include "tests/tegula/support/ImageFileBuilders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace TegulaTest {

// A scratch folder removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::string path(const std::string& name) const { return _path + "/" + name; }
    // Writes the bytes to a file of the folder and returns its path.
    std::string file(const std::string& name, const Bytes& bytes) const;

private:
    std::string _path;
};

bool exists(const std::string& path);

// Runs the action and keeps what it throws as E (null when nothing, or
// something else, was thrown; anything else fails the test).
template <class E, class Action>
std::unique_ptr<E> caught(Action&& action)
{
    try {
        action();
    } catch (Tegula::TEGULAException* e) {
        if constexpr (std::is_same_v<E, Tegula::TEGULAException>) {
            return std::unique_ptr<E>(e);
        } else if (auto* typed = dynamic_cast<E*>(e)) {
            return std::unique_ptr<E>(typed);
        }
        ADD_FAILURE() << "threw another exception: " << Tegula::toUtf8(e->message());
        delete e;
    }
    return nullptr;
}

// What the action threw, as "message code" for the exception classes that
// carry a code (empty when nothing was thrown).
template <class Action>
std::string codedFailure(Action&& action)
{
    auto e = caught<Tegula::TEGULAException>(action);
    if (!e)
        return "";
    int code = -1;
    if (auto* f = dynamic_cast<Tegula::FormatCodecException*>(e.get()))
        code = f->code();
    if (auto* f = dynamic_cast<Tegula::FileIOException*>(e.get()))
        code = f->code();
    return Tegula::toUtf8(e->message()) + " " + std::to_string(code);
}

// "code message" of what the action throws as E, "none" when nothing.
template <class E, class Action>
std::string failure(Action&& action)
{
    auto e = caught<E>(action);
    return e ? std::to_string(e->code()) + " " + Tegula::toUtf8(e->message()) : "none";
}

} // namespace TegulaTest
