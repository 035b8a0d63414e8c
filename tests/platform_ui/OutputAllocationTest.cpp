// A PDF page whose drawing runs out of memory on the document's writer
// thread, made by arming the program's own operator new to fail there.

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/MallocDeletes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

namespace {
// Armed, the first allocation made on a thread other than `armedBy`
// fails; `failed` counts those that did.
std::atomic<bool> armed{false};
std::thread::id armedBy;
std::atomic<int> failed{0};

void* allocate(std::size_t n)
{
    if (armed.load(std::memory_order_acquire) && std::this_thread::get_id() != armedBy &&
        armed.exchange(false, std::memory_order_acq_rel)) {
        failed.fetch_add(1);
        throw std::bad_alloc();
    }
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }

using namespace KVTPlatform;

namespace {

// Three pages of a box and a line of text; whether EndDoc put the file in
// place.
bool printThreePages(const std::string& path, bool failOnTheWriter)
{
    HDC doc = CreateDocumentDC(850, 1100, 100);
    const std::wstring wide = WidePath(path);
    DOCINFOW info{sizeof(DOCINFOW), L"pages", wide.c_str(), nullptr, 0};
    const bool started = doc != nullptr && StartDocW(doc, &info) > 0;
    if (failOnTheWriter) {
        armedBy = std::this_thread::get_id();
        armed.store(true, std::memory_order_release);
    }
    for (int page = 0; started && page < 3; ++page) {
        StartPage(doc);
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 200));
        const RECT box{50, 50, 800, 150};
        FillRect(doc, &box, brush);
        DeleteObject(brush);
        TextOutW(doc, 60, 200, L"a page", 6);
        EndPage(doc);
    }
    const bool ended = started && EndDoc(doc) == 1;
    armed.store(false);
    if (doc != nullptr)
        DeleteDC(doc);
    return ended;
}

} // namespace

// The writer thread's failure ends neither the process nor the document
// quietly: EndDoc fails with the reason and leaves no file, and the next
// document prints as before.
TEST(OutputAllocation, APageThatCannotBeDrawnFailsItsDocumentAndLeavesNoFile)
{
    KeepDrawingRecords(false); // as a program: no record holds the pages
    KVTTest::ScratchFolder scratch;
    const std::string out = scratch.path + "/out.pdf";
    EXPECT_FALSE(printThreePages(out, true));
    EXPECT_EQ(failed.load(), 1) << "the writer thread made no allocation to fail";
    EXPECT_EQ(NativePath(LastOutputFailure()), out + ": " + std::strerror(ENOMEM));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path)) << "a work file was left";

    EXPECT_TRUE(printThreePages(out, false));
    EXPECT_TRUE(LastOutputFailure().empty());
    EXPECT_GT(std::filesystem::file_size(out), 0u);
}
