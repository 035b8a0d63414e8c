#include "kvt/package/utility/SharedText.h"

#include <mutex>
#include <unordered_map>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

struct Table {
    std::mutex lock;
    // Text to the number of holders. Nodes stay put, so holders point at keys.
    std::unordered_map<KVTString, std::size_t, KVTStringHash> texts;
};

// Never destroyed: holders in static objects may outlive any other static.
Table& table()
{
    static Table* const shared = new Table;
    return *shared;
}

const KVTString* retain(const KVTString& text)
{
    if (text.unitCount() == 0)
        return nullptr;
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    auto entry = t.texts.try_emplace(text, 0).first;
    ++entry->second;
    return &entry->first;
}

void retainAgain(const KVTString* text) noexcept
{
    if (!text)
        return;
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    // The key is the node's own: find hashes it, the node is the one.
    ++t.texts.find(*text)->second;
}

} // namespace

KVTSharedText::KVTSharedText(const KVTString& text) : _text(retain(text)) {}

KVTSharedText::KVTSharedText(const KVTSharedText& other) noexcept : _text(other._text)
{
    retainAgain(_text);
}

KVTSharedText& KVTSharedText::operator=(const KVTSharedText& other) noexcept
{
    if (_text != other._text) {
        retainAgain(other._text);
        _release();
        _text = other._text;
    }
    return *this;
}

KVTSharedText& KVTSharedText::operator=(const KVTString& text)
{
    if (_text && *_text == text)
        return *this;
    const KVTString* fresh = retain(text);
    _release();
    _text = fresh;
    return *this;
}

KVTSharedText::~KVTSharedText()
{
    _release();
}

const KVTString& KVTSharedText::text() const noexcept
{
    static const KVTString none;
    return _text ? *_text : none;
}

std::size_t KVTSharedText::Held()
{
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    return t.texts.size();
}

void KVTSharedText::_release() noexcept
{
    if (!_text)
        return;
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    auto entry = t.texts.find(*_text);
    if (--entry->second == 0)
        t.texts.erase(entry);
    _text = nullptr;
}

} // namespace KVTToolkit
