/*
 * Checks JSON by recursive descent without building anything. whole() reads one value and asks
 * that nothing but space follows; value() picks a reader by the first character, and list() calls
 * back into it for nested items. All share one position that only moves forward, so an object
 * serves for one call.
 */
#pragma once

#include <cstddef>
#include <string>

namespace EnsembleTest {

// A strict reader of one JSON value: true when text is exactly one.
class JsonCheck {
public:
    // Keeps a reference, so the text must outlive the object.
    explicit JsonCheck(const std::string& text) : _t(text) {}
    bool whole()
    {
        bool ok = value();
        space();
        return ok && _at == _t.size();
    }

private:
    void space()
    {
        while (_at < _t.size() && (_t[_at] == ' ' || _t[_at] == '\n'))
            ++_at;
    }
    bool literal(const char* word)
    {
        std::string w(word);
        if (_t.compare(_at, w.size(), w) != 0)
            return false;
        _at += w.size();
        return true;
    }
    bool string()
    {
        if (_at >= _t.size() || _t[_at] != '"')
            return false;
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // string.
        for (++_at; _at < _t.size(); ++_at) {
            if (_t[_at] == '\\')
                ++_at;
            else if (_t[_at] == '"')
                return ++_at, true;
            else if (static_cast<unsigned char>(_t[_at]) < 0x20)
                return false;
        }
        return false;
    }
    bool number()
    {
        std::size_t start = _at;
        while (_at < _t.size() && std::string("+-0123456789.eE").find(_t[_at]) != std::string::npos)
            ++_at;
        // Any character value() does not know ends up here, and an empty run refuses it.
        return _at > start;
    }
    template <class Item>
    bool list(char open, char close, Item item)
    {
        ++_at;
        space();
        if (_at < _t.size() && _t[_at] == close)
            return ++_at, true;
        for (;;) {
            space();
            if (!item())
                return false;
            space();
            // After a comma another item must follow, so [1,] fails.
            if (_at < _t.size() && _t[_at] == ',') {
                ++_at;
                continue;
            }
            return _at < _t.size() && _t[_at++] == close;
        }
        (void)open;
    }
    bool value()
    {
        space();
        if (_at >= _t.size())
            return false;
        switch (_t[_at]) {
        case '{':
            return list('{', '}', [this] {
                if (!string())
                    return false;
                space();
                return _at < _t.size() && _t[_at++] == ':' && value();
            });
        case '[':
            return list('[', ']', [this] { return value(); });
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    const std::string& _t;
    // A string ending in a lone backslash leaves this one past the end, hence the < in the bounds
    // checks.
    std::size_t _at = 0;
};

} // namespace EnsembleTest
