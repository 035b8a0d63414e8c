#pragma once

#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace EnsembleTest {

// Writes a 6.00 package at path holding entries (name, bytes), each
// deflated and, with a password, encrypted with it.
template <class Entries>
void WriteZipPackage(const std::string& path, const Entries& entries, const std::string& password = std::string())
{
    KVTCore::zipArchive* archive = KVTCore::zipOpenPackage(KVTCore::KVTString(path.c_str()), 6, 0);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries) {
        EXPECT_EQ(KVTCore::zipOpenEntry(archive, KVTCore::KVTString(name), nullptr, nullptr, 0, nullptr, 0,
                                        KVTCore::KVTString(), 8, 9, KVTCore::KVTString(password.c_str())),
                  KVTCore::ZipOk);
        EXPECT_EQ(KVTCore::zipWriteEntry(archive, data.data(), data.size()), KVTCore::ZipOk);
        EXPECT_EQ(KVTCore::zipCloseEntry(archive), KVTCore::ZipOk);
    }
    EXPECT_EQ(KVTCore::zipCloseArchive(archive, nullptr), KVTCore::ZipOk);
}

} // namespace EnsembleTest
