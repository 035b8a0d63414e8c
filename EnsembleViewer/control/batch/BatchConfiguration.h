#pragma once

// Reading a batch configuration file: every "KVT_File" element, wherever
// it stands, is one item with 21 attributes (all needed) that become a
// batch entry; an item naming a folder stands for the folder's packages.
// Paths use "/": "FileName" splits at its last "/" or "\", folder and file
// join with "/", and ".kvt" matches in any case.

#include "EnsembleViewer/printing/PrintBatch.h"
#include "platform/com/HResult.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct IXMLDOMNodeList;

// The attributes of an item in the order they are read.
extern const std::array<const wchar_t*, 21> OvBatchAttributes;

// What the run time's _wtoi and _wtol read: blanks, a sign, leading
// digits; 0 for no number; saturating at the 32-bit range.
std::int32_t OvBatchNumber(const std::wstring& text) noexcept;
// The last four characters are ".kvt" in any case.
bool OvIsKvtPath(std::wstring_view path) noexcept;
// Fills folder and file name from "FileName" (each only while empty): a
// ".kvt" value splits at its last separator (none: the current folder,
// "."); any other value is a folder to search.
void OvSplitBatchFileName(const std::wstring& value, CBatchPrintProp& entry);
// The entry's path: folder, "/" and file name, or the folder alone.
std::wstring OvBatchEntryPath(const CBatchPrintProp& entry);
// The log's entry for an item that failed to open, with why.
std::wstring OvBatchFailureText(const std::wstring& path, const std::wstring& reason);

// One item into a fresh entry; false when the item, its attribute map or
// any attribute is missing (`missing`, when given, then names the first
// attribute missing, or is null; the entry then holds only the item's
// path, where its FileName was read). Allocation failures throw
// KVTMemoryException.
bool OvReadPrinterSettings(IXMLDOMNodeList* items, std::int32_t index, CBatchPrintProp& entry,
                           const wchar_t** missing = nullptr);
// One entry per package (".kvt" in any case) of the entry's folder, in
// name order, each a copy with its file name; the entry itself when the
// folder holds none. Answers how many were added.
std::int32_t OvFindAndAddKvtFiles(const CBatchPrintProp& entry, std::vector<CBatchPrintProp>& entries);
// An item that became no entry: its place among the items (from 0), the
// attribute it lacks (null: the item or its attributes could not be read)
// and its path (empty without its FileName).
struct OvSkippedBatchItem {
    std::int32_t index;
    const wchar_t* missing;
    std::wstring path;
};

// Replaces `entries` with the file's; E_FAIL (nothing added) when the
// document class is missing, the file cannot be read or is no XML, with
// why in `reason` when given (the system's error, the parser's message and
// line, the size limit). The items skipped go into `skipped` when given.
HRESULT OvReadBatchConfiguration(const wchar_t* path, std::vector<CBatchPrintProp>& entries,
                                 std::int32_t& elementCount, std::wstring* reason = nullptr,
                                 std::vector<OvSkippedBatchItem>* skipped = nullptr);
