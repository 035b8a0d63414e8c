/*
 * Maps a whole regular file privately for reading and releases it again. Opening drops the
 * previous mapping first, so pointers obtained from data() end there.
 */
#include "tegula/platform/MappedFile.h"

#include "tegula/platform/CodecFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace Tegula {

bool MappedFile::open(const FileSpecifier& file)
{
    close();
    std::string path;
    if (!systemPath(file, path))
        return false;
    const int descriptor = openRegularFile(path);
    if (descriptor < 0)
        return false;
    struct stat status {};
    bool ok = fstat(descriptor, &status) == 0;
    // mmap refuses a length of zero, so an empty file skips it and succeeds with null data and
    // size 0.
    if (ok && status.st_size > 0) {
        void* view = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            _data = static_cast<const unsigned char*>(view);
            _size = status.st_size;
            _mapped = true;
        }
    }
    // The mapping outlives the descriptor.
    ::close(descriptor);
    return ok;
}

void MappedFile::close() noexcept
{
    // Only a real mapping is unmapped; an empty or unopened file has none.
    if (_mapped)
        munmap(const_cast<unsigned char*>(_data), static_cast<std::size_t>(_size));
    _data = nullptr;
    _size = 0;
    _mapped = false;
}

} // namespace Tegula
