/*
 * Exercises file names, descriptors, the streams over them and temporary files against real files
 * in a scratch folder. Descriptors are built closed, must be opened before use, and report
 * failures as exceptions; streams add a count of available bytes and may own their descriptor.
 * Temporary files are written first and then read through independent readers. The fixture points
 * TMPDIR at its folder, so a test can count directory entries to see which files still have a
 * name, and look for held descriptors to find those that have none.
 */
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/posix/FileSystem.h"

#include "support/ExpectThrow.h"
#include "support/HeldFiles.h"
#include "tests/support/EnvironmentSetting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace KVTCore;
using KVTTest::ThrowsKVT;
namespace fs = std::filesystem;

namespace {

// A private scratch folder that is also the temporary folder of the test.
class FileTest : public ::testing::Test {
protected:
    // The scratch folder is made before TMPDIR changes, since temp_directory_path reads that
    // variable. mkdtemp replaces the X characters in place, so pattern then holds the real path.
    // The assertion stops the test body from running without a folder.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kvtfiletest_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _folder = pattern;
        _temporary.emplace("TMPDIR", _folder.string());
    }

    void TearDown() override
    {
        // The setting ends first, so it does not outlast the folder it names. TearDown runs even
        // after a failed SetUp, when the optional is empty and reset does nothing.
        _temporary.reset();
        fs::remove_all(_folder);
    }

    std::string make(const std::string& name, const std::string& bytes)
    {
        std::string path = (_folder / name).string();
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the caller opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Counts names, not files: a file whose name was removed is missing here even while a
    // descriptor keeps it alive.
    std::size_t entries() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(_folder), fs::directory_iterator()));
    }

    static std::string hundred()
    {
        std::string bytes;
        for (int i = 0; i < 100; ++i)
            bytes += static_cast<char>(i);
        return bytes;
    }

    fs::path _folder;
    // Optional so that the setting begins in SetUp, once the folder is known, and ends in TearDown
    // before the folder is removed.
    std::optional<KVTTest::EnvironmentSetting> _temporary;
};

// Reads from the stream's present position until read returns 0, leaving it at the end. The block
// is small so that longer text takes several reads.
std::string streamText(KVTInputStream& stream)
{
    std::string out;
    char block[7];
    while (std::size_t n = stream.read(block, sizeof(block)))
        out.append(block, n);
    return out;
}

// A descriptor that supports nothing beyond the contract's abstract part.
class BareDescriptor : public KVTFileDescriptor {
public:
    BareDescriptor() : KVTFileDescriptor(KVTFile("bare")) {}
    void open() override {}
    void close() override {}
    std::size_t size() override { return 0; }
};

} // namespace

TEST_F(FileTest, NameKeepsPathFromEitherForm)
{
    KVTFile utf8("d\xC3\xA9j\xC3\xA0/x.kvt");
    EXPECT_TRUE(utf8.name() == L"d\u00E9j\u00E0/x.kvt");
    KVTFile copy(utf8);
    KVTFile assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.name() == utf8.name());
    // A file built without a name compares equal to a null string.
    EXPECT_TRUE(KVTFile().name() == static_cast<const wchar_t*>(nullptr));
}

TEST_F(FileTest, BaseDescriptorOperationsAreNotImplemented)
{
    BareDescriptor d;
    char byte = 0;
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { d.read(&byte, 1); },
                                                      L"Read operation not implemented for this descriptor"));
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { d.seek(0, 0); },
                                                      L"Seek operation not implemented for this descriptor"));
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { d.write(&byte, 1); },
                                                      L"Write operation not implemented for this descriptor"));
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { d.flush(); },
                                                      L"Flush operation not implemented for this descriptor"));
}

TEST_F(FileTest, ClosedDescriptorRefusesEveryOperation)
{
    // The file exists, so these refusals come from the descriptor being closed and not from a bad
    // path. Construction alone opens nothing.
    KVTStreamFileDescriptor d(KVTFile(make("a", "0123456789").c_str()), KVTString(L"rb"));
    char byte = 0;
    const std::function<void()> calls[] = {
        [&] { d.size(); }, [&] { d.read(&byte, 1); }, [&] { d.write(&byte, 1); },
        [&] { d.seek(0, 0); }, [&] { d.flush(); }};
    for (const auto& call : calls)
        EXPECT_TRUE(ThrowsKVT<KVTIOException>(call, L"No file currently open"));
    d.close(); // closing a closed descriptor does nothing

    d.open();
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { d.open(); }, L"File already open"));
    d.close();
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { d.size(); }, L"No file currently open"));
    d.open(); // and it opens again after close
    EXPECT_EQ(d.size(), 10u);
}

TEST_F(FileTest, OpenFailures)
{
    KVTStreamFileDescriptor missing(KVTFile((_folder / "missing").string().c_str()), KVTString(L"rb"));
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { missing.open(); }, L"Failed to open file"));
    // On Linux a plain read-only open of a folder succeeds, so the refusal cannot be left to the
    // system call.
    KVTStreamFileDescriptor folder(KVTFile(_folder.string().c_str()), KVTString(L"rb"));
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { folder.open(); }, L"Failed to open file"));

    // Only regular files are read, and a named pipe with nobody at the other
    // end is refused at once instead of holding the open.
    std::string pipe = (_folder / "pipe").string();
    // A blocking open of a pipe waits for the other end in either mode. With no peer here, a
    // descriptor that waited would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const wchar_t* mode;
    };
    const Case cases[] = {{"/dev/null", L"rb"}, {pipe, L"rb"}, {pipe, L"wb"}};
    for (const Case& c : cases) {
        KVTStreamFileDescriptor special(KVTFile(c.path.c_str()), KVTString(c.mode));
        EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { special.open(); }, L"Failed to open file"))
            << c.path << " " << KVTTest::Narrow(c.mode);
    }
}

TEST_F(FileTest, ShortReadsAndSeeks)
{
    KVTStreamFileDescriptor d(KVTFile(make("a", "0123456789").c_str()), KVTString(L"rb"));
    d.open();
    char buffer[100];
    // Asking for more than is left returns what there is; the 0 that follows marks the end and is
    // no error.
    EXPECT_EQ(d.read(buffer, 100), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(d.read(buffer, 100), 0u);
    // seek returns the position before the move, not the new one. From 10 it goes to 4 and returns
    // 10, then to 6 and returns 4, then to 9 and returns 6, which leaves one byte, the '9'.
    EXPECT_EQ(d.seek(KVTSeekSet, 4), 10);
    EXPECT_EQ(d.seek(KVTSeekCur, 2), 4);
    EXPECT_EQ(d.seek(KVTSeekEnd, -1), 6);
    EXPECT_EQ(d.read(buffer, 100), 1u);
    EXPECT_EQ(buffer[0], '9');
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { d.seek(KVTSeekSet, -1); }, L"Failed to seek"));
    // Writing through a reading descriptor sets the stream's error indicator.
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { d.write("x", 1); }, L"File write error"));
}

TEST_F(FileTest, WriteThenReadBack)
{
    std::string path = (_folder / "w").string();
    KVTStreamFileDescriptor w(KVTFile(path.c_str()), KVTString(L"wb"));
    w.open();
    // The zero in the middle counts as data: the length given decides, so all 7 bytes go out and
    // come back.
    EXPECT_EQ(w.write("abc\0def", 7), 7u);
    w.flush();
    w.close();
    KVTStreamFileDescriptor r(KVTFile(path.c_str()), KVTString(L"rb"));
    r.open();
    char buffer[8];
    ASSERT_EQ(r.read(buffer, 8), 7u);
    EXPECT_EQ(std::string(buffer, 7), std::string("abc\0def", 7));
}

TEST_F(FileTest, FilesBeyondTheSizeRangeAreRefused)
{
    std::string path = (_folder / "big").string();
    {
        std::ofstream(path, std::ios::binary).put('x');
    }
    // 0x80000000 is one byte over the largest accepted size, 0x7FFFFFFF. Being sparse, the file
    // takes almost no disk space.
    fs::resize_file(path, 0x80000000ull); // sparse: nothing is written
    KVTStreamFileDescriptor big(KVTFile(path.c_str()), KVTString(L"rb"));
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { big.open(); }, L"File is too large (2 GB or more)"));
    fs::resize_file(path, 0x7FFFFFFFull);
    // The same descriptor opens once the file is a byte shorter, so a failed open must leave it
    // closed and usable.
    big.open();
    EXPECT_EQ(big.size(), 0x7FFFFFFFu);
    big.close();

    KVTStreamFileDescriptor w(KVTFile(path.c_str()), KVTString(L"wb"));
    w.open();
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { w.seek(KVTSeekSet, 0x80000000L); }, L"Failed to seek"));
    // The limit holds for writing too. One byte at 0x7FFFFFFE brings the length to exactly
    // 0x7FFFFFFF and is accepted; the next would make it 0x80000000 and throws.
    w.seek(KVTSeekSet, 0x7FFFFFFEL);
    EXPECT_EQ(w.write("a", 1), 1u);
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { w.write("b", 1); }, L"File is too large (2 GB or more)"));
}

TEST_F(FileTest, InputStreamAvailableFollowsReadsAndSeeks)
{
    auto* d = new KVTStreamFileDescriptor(KVTFile(make("h", hundred()).c_str()), KVTString(L"rb"));
    d->open();
    KVTFileInputStream s;
    // With true the stream takes over the descriptor, which is why it comes from new and is not
    // deleted here.
    s.attach(d, true);
    char buffer[100];
    EXPECT_EQ(s.available(), 100u);
    EXPECT_EQ(s.read(buffer, 30), 30u);
    EXPECT_EQ(s.available(), 70u);

    struct Step {
        int origin;
        long offset;
        long before;
        std::size_t available;
    };
    // The rows run in order, each starting where the last one ended, with 30 bytes already read.
    // Seeking 5 before the end lands on 95 and leaves 5; going back 20 lands on 75 and leaves 25.
    // The fifth row moves 50 past the end to 150, where available must be 0 and not a wrapped
    // negative number, and the last row reports that 150 as the position before.
    const Step steps[] = {
        {KVTSeekSet, 10, 30, 90}, {KVTSeekEnd, -5, 10, 5},  {KVTSeekCur, -20, 95, 25},
        {KVTSeekEnd, 0, 75, 0},   {KVTSeekCur, 50, 100, 0}, {KVTSeekSet, 0, 150, 100},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(s.seek(step.origin, step.offset), step.before) << step.origin << " " << step.offset;
        EXPECT_EQ(s.available(), step.available) << step.origin << " " << step.offset;
    }
    EXPECT_EQ(s.read(buffer, 100), 100u);
    EXPECT_EQ(s.available(), 0u);
    EXPECT_EQ(s.read(buffer, 100), 0u);
}

TEST_F(FileTest, StreamsWithoutDescriptor)
{
    KVTFileInputStream in;
    KVTFileOutputStream out;
    char byte = 0;
    // With nothing attached, detach is refused like the rest, and the error is an invalid argument
    // rather than the I/O error of a closed descriptor.
    const std::function<void()> calls[] = {
        [&] { in.available(); }, [&] { in.read(&byte, 1); }, [&] { in.seek(0, 0); },
        [&] { in.detach(); },    [&] { out.write(&byte, 1); }, [&] { out.flush(); },
        [&] { out.detach(); }};
    for (const auto& call : calls)
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(call, L"No file currently attached"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { in.attach(nullptr, true); }, L"No file provided"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { out.attach(nullptr, true); }, L"No file provided"));

    // A descriptor not owned survives detach.
    KVTStreamFileDescriptor d(KVTFile(make("a", "xyz").c_str()), KVTString(L"rb"));
    d.open();
    // The descriptor is on the stack, so it is attached with false; a stream that deleted it would
    // corrupt memory. After detach it is still open and answers size().
    in.attach(&d, false);
    EXPECT_EQ(in.available(), 3u);
    in.detach();
    EXPECT_EQ(d.size(), 3u);
}

TEST_F(FileTest, TempFileWriteReadAndRemove)
{
    // The caller owns the object and deletes it. True asks for a file that does not stay behind.
    KVTTempFile* temp = KVTTempFile::Create(KVTString(L"_kvtpkgreader_"), true);
    std::string path = KVTStringToNativeName(temp->file().name());
    EXPECT_EQ(fs::path(path).parent_path(), _folder);
    // rfind with position 0 can match only at the start, so this tests that the name begins with
    // the prefix.
    EXPECT_EQ(fs::path(path).filename().string().rfind("_kvtpkgreader_", 0), 0u);

    // The name is gone at once; the file lives on through its descriptors,
    // private to the user.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(entries(), 0u);
    // A directory listing cannot show a file without a name, so it is looked up through the
    // descriptors that hold it.
    std::vector<KVTTest::HeldFile> held = KVTTest::HeldDeletedFiles(_folder.string(), "_kvtpkgreader_");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].name, fs::path(path).filename().string());
    // The mask drops the file type and keeps the permission bits: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(held[0].mode & 0777, 0600u);

    KVTOutputStream* out = temp->getOutputStream();
    EXPECT_EQ(out->write("abc", 3), 3u);

    // Asking for a reader ends the writing phase. The 3 bytes must be visible to it although the
    // test never flushed, and from here on getOutputStream throws.
    KVTInputStream* first = temp->getInputStream();
    EXPECT_EQ(first->available(), 3u);
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { temp->getOutputStream(); },
                                          L"No valid output stream is available"));
    // Readers keep positions of their own, read in turns.
    KVTInputStream* second = temp->getInputStream();
    char byte = 0;
    // The first reader stops after 'a' while the second runs to the end. If they shared one file
    // position, the first would then find nothing instead of "bc".
    EXPECT_EQ(first->read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(streamText(*second), "abc");
    EXPECT_EQ(streamText(*first), "bc");
    EXPECT_EQ(second->seek(KVTSeekSet, 1), 3);
    EXPECT_EQ(second->available(), 2u);
    EXPECT_EQ(streamText(*second), "bc");
    delete first;

    // A reader outlives the temporary file object; the file goes with it.
    delete temp;
    // One held file is left because the second reader's descriptor keeps it alive; when that
    // reader is deleted no descriptor remains and the system frees the file.
    EXPECT_EQ(KVTTest::HeldDeletedFiles(_folder.string(), "_kvtpkgreader_").size(), 1u);
    EXPECT_EQ(second->seek(KVTSeekSet, 0), 3);
    EXPECT_EQ(streamText(*second), "abc");
    delete second;
    EXPECT_TRUE(KVTTest::HeldDeletedFiles(_folder.string(), "_kvtpkgreader_").empty());
    EXPECT_EQ(entries(), 0u);
}

TEST_F(FileTest, TempFilesAreUniqueAndKeptOnlyWhenAsked)
{
    // Both use one prefix in one folder, so the names must differ by what is added to it.
    KVTTempFile* a = KVTTempFile::Create(KVTString(L"p"), true);
    KVTTempFile* b = KVTTempFile::Create(KVTString(L"p"), false);
    EXPECT_FALSE(a->file().name() == b->file().name());
    EXPECT_TRUE(a->deleteOnClose());
    EXPECT_FALSE(b->deleteOnClose());
    EXPECT_EQ(entries(), 1u); // only the kept one has a name
    EXPECT_EQ(KVTTest::HeldDeletedFiles(_folder.string(), "p").size(), 1u);
    delete a; // never read: destroyed while still writable
    EXPECT_TRUE(KVTTest::HeldDeletedFiles(_folder.string(), "p").empty());
    std::string kept = KVTStringToNativeName(b->file().name());
    // Nothing flushes or reads this file before the delete, so destroying the object has to bring
    // the 4 bytes to disk.
    b->getOutputStream()->write("kept", 4);
    delete b;
    EXPECT_EQ(entries(), 1u);
    std::string text;
    std::getline(std::ifstream(kept), text);
    EXPECT_EQ(text, "kept");

    // The prefix names the file; it cannot move it out of the folder.
    KVTTempFile* c = KVTTempFile::Create(KVTString(L"../up"), true);
    EXPECT_EQ(fs::path(KVTStringToNativeName(c->file().name())).parent_path(), _folder);
    delete c;
    EXPECT_EQ(entries(), 1u);
}

// Names are bytes: one that is not UTF-8 is opened, created and removed
// as it stands, and so is a temporary folder named that way.
TEST_F(FileTest, NamesThatAreNotUTF8AreFilesLikeAnyOther)
{
    // A lone E9 byte is not valid UTF-8. The name passes through the wide form and must come back
    // as the same byte, or another file would be looked for.
    std::string path = make("caf\xe9.bin", "xyz");
    KVTStreamFileDescriptor d(KVTFile(path.c_str()), KVTString(L"rb"));
    d.open(); // once "Failed to open file": the byte had become U+FFFD
    char bytes[4] = {};
    EXPECT_EQ(d.read(bytes, 3), 3u);
    EXPECT_STREQ(bytes, "xyz");
    d.close();
    // Remove takes the wide name and returns 0 on success, so the conversion back to bytes is
    // tested here as well.
    EXPECT_EQ(KVTFileSystem::Remove(KVTFile(path.c_str()).name()), 0);
    EXPECT_FALSE(fs::exists(path));

    std::string folder = (_folder / "t\xe9mp\xff").string();
    fs::create_directory(folder);
    // Replaces the fixture's value directly, so the files below go to the oddly named folder and
    // not to the scratch folder itself.
    setenv("TMPDIR", folder.c_str(), 1);
    KVTTempFile* gone = KVTTempFile::Create(KVTString(L"p"), true);
    EXPECT_EQ(KVTTest::HeldDeletedFiles(folder, "p").size(), 1u);
    KVTTempFile* kept = KVTTempFile::Create(KVTString(L"p"), false);
    std::string keptPath = KVTStringToNativeName(kept->file().name());
    EXPECT_EQ(fs::path(keptPath).parent_path().string(), folder);
    kept->getOutputStream()->write("k", 1);
    KVTPointer<KVTInputStream> reader(kept->getInputStream());
    EXPECT_EQ(streamText(*reader), "k");
    delete gone;
    delete kept;
    EXPECT_TRUE(fs::exists(keptPath));
    // The reader is still open at this point; on POSIX systems the name goes at once all the same,
    // so the folder counts as empty.
    EXPECT_EQ(KVTFileSystem::Remove(KVTFile(keptPath.c_str()).name()), 0);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(FileTest, TempFileInMissingFolderFails)
{
    // The folder is never created. Create must throw instead of making it or choosing another
    // place, and as it returns no object there is nothing to delete.
    setenv("TMPDIR", (_folder / "absent").c_str(), 1);
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { KVTTempFile::Create(KVTString(L"p"), true); },
                                          L"Failed to create temporary file"));
}
