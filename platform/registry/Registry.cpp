#include "platform/registry/Registry.h"

#include "platform/registry/RegistryStore.h"

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/WorkFile.h"

#include <cerrno>
#include <cwchar>
#include <string>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using KVTPlatform::RegistryKey;
using KVTPlatform::RegistryValue;

namespace {

using Path = std::vector<std::wstring>;
using Change = std::function<LONG(RegistryKey&)>;

constexpr int UserHive = 1, MachineHive = 2; // the classes hive is 0
constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& file)
{
    struct stat s;
    FileState out;
    if (::stat(file.c_str(), &s) == 0) {
        out.exists = true;
        out.device = s.st_dev;
        out.inode = s.st_ino;
        out.size = s.st_size;
        out.modified = static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec;
    }
    return out;
}

bool writableByMode(const std::string& path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && (s.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool makeFolders(const std::string& folder)
{
    struct stat s;
    if (::stat(folder.c_str(), &s) == 0)
        return S_ISDIR(s.st_mode);
    if (folder.size() > 1 && !makeFolders(parentOf(folder)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

LONG failureOf(int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
}

struct Hive {
    RegistryKey root;
    bool inMemory = true;
    bool memoryWritable = true;
    std::string folder, file;
    bool makeFolder = false;
    bool damaged = false;
    FileState loaded;

    void reset()
    {
        root.subkeys.clear();
        root.values.clear();
        damaged = false;
        loaded = FileState{};
    }

    bool writable() const
    {
        if (inMemory)
            return memoryWritable;
        if (stateOf(file).exists)
            return writableByMode(file) && writableByMode(folder);
        std::string at = folder;
        struct stat s;
        while (::stat(at.c_str(), &s) != 0) {
            if (!makeFolder || at == "/" || at == ".")
                return false;
            at = parentOf(at);
        }
        return S_ISDIR(s.st_mode) && writableByMode(at);
    }

    // Reads the store file into tree; a missing file is an empty hive.
    LONG read(RegistryKey& tree, FileState& state) const
    {
        state = stateOf(file);
        tree.subkeys.clear();
        tree.values.clear();
        if (!state.exists)
            return ERROR_SUCCESS;
        if (static_cast<std::size_t>(state.size) > KVTPlatform::RegistryMaxFileBytes)
            return ERROR_BADDB;
        // Not blocking on a FIFO at the store's place: only a file is read.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return errno == ENOENT ? ERROR_SUCCESS : failureOf(errno);
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return ERROR_BADDB;
        }
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || text.size() + static_cast<std::size_t>(n) > KVTPlatform::RegistryMaxFileBytes) {
                ::close(fd);
                if (n != 0)
                    return ERROR_BADDB;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        try {
            KVTPlatform::ParseRegistry(text, tree);
        } catch (const KVTCore::KVTException&) {
            return ERROR_BADDB;
        }
        return ERROR_SUCCESS;
    }

    // Brings the tree up to what the store file holds now.
    LONG refresh()
    {
        if (inMemory)
            return ERROR_SUCCESS;
        if (stateOf(file) == loaded && !damaged)
            return ERROR_SUCCESS;
        FileState state;
        const LONG r = read(root, state);
        loaded = state;
        damaged = r != ERROR_SUCCESS;
        return r;
    }

    LONG change(const Change& apply)
    {
        if (!writable())
            return ERROR_ACCESS_DENIED;
        if (inMemory)
            return apply(root);
        if (makeFolder && !makeFolders(folder))
            return failureOf(errno);
        const int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0)
            return failureOf(errno);
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
        const LONG r = _changeLocked(apply);
        ::close(lock);
        return r;
    }

private:
    LONG _changeLocked(const Change& apply)
    {
        RegistryKey fresh;
        FileState state;
        LONG r = read(fresh, state);
        if (r != ERROR_SUCCESS)
            return r;
        if ((r = apply(fresh)) != ERROR_SUCCESS)
            return r;
        const std::string text = KVTPlatform::SerializeRegistry(fresh);
        // Through a link to the file it names; a FIFO or device is refused.
        try {
            KVTCore::KVTWorkFile work(KVTCore::KVTFile(file.c_str()));
            // The user's store may hold secrets: a new one is private, and
            // one that is replaced keeps its mode.
            if (makeFolder)
                work.setNewFileMode(0600);
            const int fd = work.descriptor();
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return failureOf(n < 0 ? errno : ENOSPC);
                done += static_cast<std::size_t>(n);
            }
            work.sync();
            work.commit();
        } catch (const KVTCore::KVTException& e) {
            if (!KVTCore::KVTWorkFile::Raised(e))
                throw;
            return failureOf(KVTCore::KVTWorkFile::LastError());
        }
        root = std::move(fresh);
        loaded = stateOf(file);
        damaged = false;
        return ERROR_SUCCESS;
    }
};

struct OpenKey {
    int hive;
    Path path;
    REGSAM access;
};

struct Registry {
    std::mutex mutex;
    Hive hives[3];
    bool configured = false;
    std::map<std::uintptr_t, OpenKey> handles;
    std::uintptr_t nextHandle = 0x1000;
};

Registry& registry()
{
    static Registry* r = new Registry; // outlives static users
    return *r;
}

void useFolders(Registry& r, const std::string& user, const std::string& machine)
{
    const std::string folders[2] = {user, machine};
    for (int i = 0; i < 2; ++i) {
        Hive& h = r.hives[UserHive + i];
        h.reset();
        h.inMemory = false;
        h.folder = folders[i];
        h.file = folders[i] + "/registry";
        h.makeFolder = i == 0;
    }
    r.configured = true;
}

std::string defaultUserFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/EnsembleViewer";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/.config/EnsembleViewer";
}

// Held while a registry call runs; configures the defaults on first use.
struct Locked {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold{r.mutex};
    Locked()
    {
        if (!r.configured)
            useFolders(r, defaultUserFolder(), "/etc/EnsembleViewer");
    }
};

int predefined(HKEY key) noexcept
{
    const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x80000002u ? static_cast<int>(v - 0x80000000u) : -1;
}

LONG resolve(Registry& r, HKEY key, OpenKey& out)
{
    const int root = predefined(key);
    if (root >= 0) {
        out = OpenKey{root, {}, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    auto at = r.handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (at == r.handles.end())
        return ERROR_INVALID_HANDLE;
    out = at->second;
    return ERROR_SUCCESS;
}

RegistryKey* walk(RegistryKey& root, const Path& path)
{
    RegistryKey* key = &root;
    for (const std::wstring& name : path)
        if ((key = key->find(name)) == nullptr)
            return nullptr;
    return key;
}

Path split(LPCWSTR text)
{
    Path out;
    std::wstring part;
    for (; text != nullptr && *text; ++text) {
        if (*text == L'\\') {
            if (!part.empty())
                out.push_back(std::move(part));
            part.clear();
        } else {
            part += *text;
        }
    }
    if (!part.empty())
        out.push_back(std::move(part));
    return out;
}

bool isText(DWORD type) noexcept { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Text holds UTF-16 units, one a wchar_t: a wider one (a character written
// as one unit instead of a surrogate pair) would be stored cut to 16 bits,
// as another name.
bool utf16Units(const wchar_t* text, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        if (static_cast<std::uint32_t>(text[i]) > 0xFFFFu)
            return false;
    return true;
}

bool utf16Units(LPCWSTR text) noexcept { return text == nullptr || utf16Units(text, std::wcslen(text)); }


HKEY newHandle(Registry& r, OpenKey key)
{
    const std::uintptr_t id = r.nextHandle;
    r.nextHandle += 4;
    r.handles.emplace(id, std::move(key));
    return reinterpret_cast<HKEY>(id);
}

// Opens `sub` below `parent`, creating the missing levels when `create`.
LONG openOrCreate(HKEY parent, LPCWSTR sub, REGSAM access, bool create, HKEY* out, DWORD* disposition)
{
    if (out == nullptr || !utf16Units(sub))
        return ERROR_INVALID_PARAMETER;
    *out = nullptr;
    try {
        Locked l;
        OpenKey base;
        LONG res = resolve(l.r, parent, base);
        if (res != ERROR_SUCCESS)
            return res;
        Hive& hive = l.r.hives[base.hive];
        if ((res = hive.refresh()) != ERROR_SUCCESS)
            return res;
        RegistryKey* from = walk(hive.root, base.path);
        if (from == nullptr)
            return ERROR_KEY_DELETED;
        const Path relative = split(sub);
        for (const std::wstring& name : relative)
            if (name.size() > KVTPlatform::RegistryMaxKeyName)
                return ERROR_INVALID_PARAMETER;
        if (base.path.size() + relative.size() > KVTPlatform::RegistryMaxDepth)
            return ERROR_INVALID_PARAMETER;
        Path full = base.path;
        RegistryKey* key = from;
        for (const std::wstring& name : relative) {
            if (key != nullptr && (key = key->find(name)) != nullptr)
                full.push_back(key->name);
            else
                full.push_back(name);
        }
        bool created = false;
        if (key == nullptr) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            if (!(base.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            res = hive.change([&](RegistryKey& root) {
                RegistryKey* at = walk(root, base.path);
                if (at == nullptr)
                    return ERROR_KEY_DELETED;
                for (const std::wstring& name : relative)
                    at = &at->add(name);
                return ERROR_SUCCESS;
            });
            if (res != ERROR_SUCCESS)
                return res;
            created = true;
        } else if ((access & WriteRights) && !hive.writable()) {
            return ERROR_ACCESS_DENIED;
        }
        *out = newHandle(l.r, OpenKey{base.hive, std::move(full), access});
        if (disposition != nullptr)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

// Runs `body` (hive, open key) under the lock for a handle holding `right`.
template <class Body>
LONG onKey(HKEY handle, REGSAM right, Body&& body)
{
    try {
        Locked l;
        OpenKey open;
        const LONG res = resolve(l.r, handle, open);
        if (res != ERROR_SUCCESS)
            return res;
        if (!(open.access & right))
            return ERROR_ACCESS_DENIED;
        return body(l.r.hives[open.hive], open);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

template <class Read>
LONG readKey(HKEY handle, REGSAM right, Read&& read)
{
    return onKey(handle, right, [&](Hive& hive, const OpenKey& open) {
        const LONG res = hive.refresh();
        if (res != ERROR_SUCCESS)
            return res;
        RegistryKey* key = walk(hive.root, open.path);
        return key == nullptr ? ERROR_KEY_DELETED : read(*key);
    });
}

LONG changeKey(HKEY handle, REGSAM right, const std::function<LONG(RegistryKey&)>& apply)
{
    return onKey(handle, right, [&](Hive& hive, const OpenKey& open) {
        return hive.change([&](RegistryKey& root) {
            RegistryKey* key = walk(root, open.path);
            return key == nullptr ? ERROR_KEY_DELETED : apply(*key);
        });
    });
}

} // namespace

LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD, REGSAM access, HKEY* out)
{
    return openOrCreate(parent, subKey, access, false, out, nullptr);
}

LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, void*, HKEY* out,
                     DWORD* disposition)
{
    return openOrCreate(parent, subKey, access, true, out, disposition);
}

LONG RegCloseKey(HKEY key)
{
    if (predefined(key) >= 0)
        return ERROR_SUCCESS;
    Locked l;
    return l.r.handles.erase(reinterpret_cast<std::uintptr_t>(key)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY handle, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* bytes)
{
    if ((data != nullptr && bytes == nullptr) || !utf16Units(name))
        return ERROR_INVALID_PARAMETER;
    return readKey(handle, KEY_QUERY_VALUE, [&](RegistryKey& key) -> LONG {
        auto at = key.values.find(KVTPlatform::RegistryFoldName(name ? name : L""));
        if (at == key.values.end())
            return ERROR_FILE_NOT_FOUND;
        const RegistryValue& value = at->second;
        if (type != nullptr)
            *type = value.type;
        std::vector<std::uint16_t> units;
        std::size_t size = value.data.size();
        if (isText(value.type)) {
            for (std::size_t i = 0; i + 1 < value.data.size(); i += 2)
                units.push_back(static_cast<std::uint16_t>(value.data[i] | value.data[i + 1] << 8));
            if (units.empty() || units.back() != 0)
                units.push_back(0); // stored without its terminator: answered terminated
            size = units.size() * KVTRegistryUnitBytes;
        }
        const DWORD capacity = bytes == nullptr ? 0 : *bytes;
        if (bytes != nullptr)
            *bytes = static_cast<DWORD>(size);
        if (data == nullptr)
            return ERROR_SUCCESS;
        if (capacity < size)
            return ERROR_MORE_DATA;
        if (isText(value.type)) {
            wchar_t* text = reinterpret_cast<wchar_t*>(data);
            for (std::size_t i = 0; i < units.size(); ++i)
                text[i] = static_cast<wchar_t>(units[i]);
        } else if (size != 0) {
            std::memcpy(data, value.data.data(), size);
        }
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExW(HKEY handle, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD bytes)
{
    if ((data == nullptr && bytes != 0) || bytes > KVTPlatform::RegistryMaxData || !utf16Units(name))
        return ERROR_INVALID_PARAMETER;
    if (isText(type) && !utf16Units(reinterpret_cast<const wchar_t*>(data), bytes / KVTRegistryUnitBytes))
        return ERROR_INVALID_PARAMETER;
    RegistryValue value;
    try {
        value.name = name ? name : L"";
        value.type = type;
        if (value.name.size() > KVTPlatform::RegistryMaxValueName)
            return ERROR_INVALID_PARAMETER;
        if (isText(type)) {
            const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
            for (DWORD i = 0; i < bytes / KVTRegistryUnitBytes; ++i) {
                const unsigned unit = static_cast<unsigned>(text[i]) & 0xFFFFu;
                value.data.push_back(static_cast<BYTE>(unit));
                value.data.push_back(static_cast<BYTE>(unit >> 8));
            }
        } else if (bytes != 0) {
            value.data.assign(data, data + bytes);
        }
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    return changeKey(handle, KEY_SET_VALUE, [&](RegistryKey& key) {
        key.values[KVTPlatform::RegistryFoldName(value.name)] = value;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY handle, LPCWSTR name)
{
    const std::wstring folded = KVTPlatform::RegistryFoldName(name ? name : L"");
    return changeKey(handle, KEY_SET_VALUE, [&](RegistryKey& key) {
        return key.values.erase(folded) == 1 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey)
{
    const Path relative = split(subKey);
    if (relative.empty())
        return ERROR_INVALID_PARAMETER;
    // Deleting needs no right on the parent handle beyond holding it.
    return changeKey(parent, KEY_ALL_ACCESS, [&](RegistryKey& key) -> LONG {
        RegistryKey* at = &key;
        for (std::size_t i = 0; i + 1 < relative.size(); ++i)
            if ((at = at->find(relative[i])) == nullptr)
                return ERROR_FILE_NOT_FOUND;
        auto child = at->subkeys.find(KVTPlatform::RegistryFoldName(relative.back()));
        if (child == at->subkeys.end())
            return ERROR_FILE_NOT_FOUND;
        if (!child->second->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        at->subkeys.erase(child);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY handle, DWORD index, LPWSTR name, DWORD* nameUnits, DWORD*, LPWSTR, DWORD*, void*)
{
    if (name == nullptr || nameUnits == nullptr)
        return ERROR_INVALID_PARAMETER;
    return readKey(handle, KEY_ENUMERATE_SUB_KEYS, [&](RegistryKey& key) -> LONG {
        if (index >= key.subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        auto at = key.subkeys.begin();
        std::advance(at, index);
        const std::wstring& text = at->second->name;
        if (*nameUnits <= text.size())
            return ERROR_MORE_DATA;
        std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        *nameUnits = static_cast<DWORD>(text.size());
        return ERROR_SUCCESS;
    });
}

namespace KVTPlatform {

void RegistryUseMemory()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (int i = UserHive; i <= MachineHive; ++i) {
        r.hives[i].reset();
        r.hives[i].inMemory = true;
        r.hives[i].memoryWritable = true;
        r.hives[i].folder.clear();
        r.hives[i].file.clear();
    }
    r.configured = true;
}

void RegistryUseFiles(const std::string& userFolder, const std::string& machineFolder)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    useFolders(r, userFolder, machineFolder);
}

void RegistryUseDefaultFiles() { RegistryUseFiles(defaultUserFolder(), "/etc/EnsembleViewer"); }

void RegistrySetWritable(HKEY root, bool writable)
{
    const int hive = predefined(root);
    Locked l;
    if (hive >= 0)
        l.r.hives[hive].memoryWritable = writable;
}

std::string RegistryFileOf(HKEY root)
{
    const int hive = predefined(root);
    Locked l;
    return hive < 0 || l.r.hives[hive].inMemory ? std::string() : l.r.hives[hive].file;
}

} // namespace KVTPlatform
