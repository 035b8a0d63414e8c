#pragma once

// An environment variable set for a scope: what it was (or its absence)
// comes back when the scope ends, however it ends (a failed assertion
// returns early).

#include <cstdlib>
#include <optional>
#include <string>

namespace KVTTest {

class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const std::string& value) : EnvironmentSetting(name, value.c_str()) {}
    // Null: the variable is absent for the scope.
    EnvironmentSetting(const char* name, const char* value) : _name(name)
    {
        if (const char* had = std::getenv(name))
            _before = had;
        _set = (value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
    }
    ~EnvironmentSetting()
    {
        if (_before)
            ::setenv(_name.c_str(), _before->c_str(), 1);
        else
            ::unsetenv(_name.c_str());
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

    bool set() const { return _set; }

private:
    std::string _name;
    std::optional<std::string> _before;
    bool _set = false;
};

} // namespace KVTTest
