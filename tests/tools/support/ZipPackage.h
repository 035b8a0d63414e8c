#pragma once

#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace EnsembleTest {

// Writes a 6.00 package at path holding entries (name, bytes), each
// deflated and, with a password, encrypted with it (only the entry `only`
// names, when given).
template <class Entries>
void WriteZipPackage(const std::string& path, const Entries& entries, const std::string& password = std::string(),
                     const std::string& only = std::string())
{
    KVTCore::zipArchive* archive = KVTCore::zipOpenPackage(KVTCore::KVTStringFromNativeName(path), 6, 0);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries) {
        const bool encrypted = only.empty() || only == name;
        EXPECT_EQ(KVTCore::zipOpenEntry(archive, KVTCore::KVTString(name), nullptr, nullptr, 0, nullptr, 0,
                                        KVTCore::KVTString(), 8, 9,
                                        KVTCore::KVTStringFromNativeName(encrypted ? password : std::string())),
                  KVTCore::ZipOk);
        EXPECT_EQ(KVTCore::zipWriteEntry(archive, data.data(), data.size()), KVTCore::ZipOk);
        EXPECT_EQ(KVTCore::zipCloseEntry(archive), KVTCore::ZipOk);
    }
    EXPECT_EQ(KVTCore::zipCloseArchive(archive, nullptr), KVTCore::ZipOk);
}

// A package of one sheet, the "Section" element carrying `attributes`
// (its name, maybe a title) and its descriptor "S\descriptor.xml" the
// name `descriptorName`; with a password, every entry encrypted with it.
inline void WriteSheetPackage(const std::string& path, const std::string& attributes,
                              const std::string& descriptorName, const std::string& password = std::string())
{
    const std::pair<const char*, std::string> entries[] = {
        {"manifest.xml",
         "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>"
         "<kvt:Section " + attributes + " type='com.orvane.kvt.lamina'><kvt:Toc>"
         "<kvt:Resource role='descriptor' mime='text/xml' href='S\\descriptor.xml'/>"
         "</kvt:Toc></kvt:Section></kvt:Sections></kvt:Manifest>"},
        {"S\\descriptor.xml",
         "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='" + descriptorName + "'/>"},
    };
    WriteZipPackage(path, entries, password);
}

// A package of one sheet "S" (title "Sheet") whose entries are all
// encrypted with the password.
inline void WriteEncryptedSheetPackage(const std::string& path, const std::string& password)
{
    WriteSheetPackage(path, "name='S' title='Sheet'", "S", password);
}

} // namespace EnsembleTest
