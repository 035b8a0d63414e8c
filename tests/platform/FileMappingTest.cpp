/*
 * Checks that two views of one mapping are released one at a time although they share an address,
 * that a view outlives its mapping's handle, and that events and mappings draw on one space of
 * names.
 */
#include "platform/kernel/FileMapping.h"

#include <gtest/gtest.h>

namespace {

TEST(FileMapping, TwoViewsAtOneOffsetAreUnmappedEachOnItsOwn)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, L"Kvt.Test.TwoViews");
    ASSERT_NE(mapping, nullptr);
    void* first = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    // Both views come back as one pointer value, so the two unmaps below differ only in how many
    // views are left: the first leaves one standing, the second none.
    void* second = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "one mapping, one offset, one address";
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(UnmapViewOfFile(first));
    EXPECT_EQ(KVTPlatform::MappedViewSize(second), 64u) << "the other view still stands";
    EXPECT_TRUE(UnmapViewOfFile(second));
    EXPECT_EQ(KVTPlatform::MappedViewSize(second), 0u);
    EXPECT_FALSE(UnmapViewOfFile(second));
}

TEST(FileMapping, AnEventCannotTakeAMappingsName)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, L"Kvt.Test.Shared");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Kvt.Test.Shared"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Kvt.Test.Shared"), nullptr);
    EXPECT_TRUE(CloseHandle(mapping));
}

} // namespace
