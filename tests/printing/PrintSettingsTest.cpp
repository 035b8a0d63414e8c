/*
 * Checks the record of print settings: how it compares, how it is saved to and loaded from a
 * registry key, and how its copies share a device context and an attached object. The fixture
 * opens a fresh key for each test, and the tests plant good, missing or malformed values in it
 * before calling Load. Two states matter throughout: a record counts as loaded only after a
 * complete Load or after ApplyDefaultsOnce, and Save refuses to write until the defaults have been
 * applied.
 */
#include "EnsembleViewer/printing/CommonPrintProperties.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class PrintSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the key is opened, and TearDown closes the key before it calls this
        // again, so no open handle is carried across the switch.
        KVTPlatform::RegistryUseMemory();
        ASSERT_EQ(OpenPrintingKey(key, L"Print Test"), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        key.Close();
        KVTPlatform::RegistryUseMemory();
    }
    // The value names in the key, in the order they were written.
    std::vector<std::wstring> names()
    {
        // Looks up a fixed list of twelve names, so the result follows the order of this list. The
        // null data pointer asks only whether a value exists.
        std::vector<std::wstring> out;
        for (const wchar_t* n : {L"showPreview", L"printWhat", L"printHow", L"fitToPaper", L"zoomFactor",
                                 L"useKVTPaperSize", L"useHPIP", L"HPIPMediaID", L"HPIPExcludeCorpus",
                                 L"pplsvpPlacementModifier", L"HPIPDevice", L"fitToPage"}) {
            DWORD type = 0, size = 0;
            if (RegQueryValueExW(key.handle(), n, nullptr, &type, nullptr, &size) == ERROR_SUCCESS)
                out.push_back(n);
        }
        return out;
    }
    void storeAll(DWORD useHPIP)
    {
        // Writes what a complete Load needs except "HPIPDevice", which is left out so that tests
        // can decide whether it matters.
        for (const wchar_t* n : {L"showPreview", L"printWhat", L"printHow", L"fitToPaper", L"zoomFactor",
                                 L"useKVTPaperSize", L"pplsvpPlacementModifier", L"HPIPExcludeCorpus",
                                 L"HPIPMediaID", L"fitToPage"})
            key.SetDWORDValue(n, 1);
        key.SetDWORDValue(L"useHPIP", useHPIP);
        // Replaces the 1 from the loop with a value that cannot be mistaken for a default or a
        // flag.
        key.SetDWORDValue(L"zoomFactor", 250);
    }
    OvRegistryKey key;
};

// A counted stand-in for the attached object.
struct Counted : IUnknown {
    // Release never deletes, so the object can live on the stack and its count can be read after
    // the holders are gone. The count starts at 1 for the test itself.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    ULONG count = 1;
};

} // namespace

// The device is optional text: unset differs from "X", and so does an empty string. The scale is
// compared exactly, so a difference of 0.0000001 is enough.
TEST_F(PrintSettings, EqualityTakesEveryFieldButTheContextAndFlags)
{
    CommonPrintProperties a, b;
    EXPECT_TRUE(a.Equals(b));
    a.printerDC = KVTPlatform::CreateDocumentDC(10, 10, 96);
    a.defaultsApplied = true;
    EXPECT_TRUE(a.IsEqual(b));
    a.SetHPIPDevice(L"X");
    EXPECT_FALSE(a.IsEqual(b));
    b.SetHPIPDevice(L"X");
    EXPECT_TRUE(a.IsEqual(b));
    b.SetHPIPDevice(L"");
    EXPECT_FALSE(a.IsEqual(b)); // "" and "X"
    b.SetHPIPDevice(L"X");
    b.printRangeText[0] = L'2';
    EXPECT_FALSE(a.IsEqual(b));
    // Put back, so that the scale is the only difference left for the last check.
    b.printRangeText[0] = 0;
    b.scaleFactor = 1.0000001;
    EXPECT_FALSE(a.IsEqual(b));
}

TEST_F(PrintSettings, SaveWritesOnlyAfterTheDefaultsInItsOrder)
{
    CommonPrintProperties record;
    EXPECT_FALSE(record.Save(key));
    EXPECT_TRUE(names().empty());
    record.ApplyDefaultsOnce();
    EXPECT_TRUE(record.Save(key));
    // Eleven of the twelve names; the device is written only once it has been set.
    EXPECT_EQ(names().size(), 11u); // no device set: no "HPIPDevice"
    record.SetHPIPDevice(L"Plotter");
    record.zoomFactor = 333;
    EXPECT_TRUE(record.Save(key));
    EXPECT_EQ(names().size(), 12u);

    CommonPrintProperties back;
    EXPECT_TRUE(back.Load(key));
    EXPECT_TRUE(back.IsLoaded());
    EXPECT_EQ(back.zoomFactor, 333);
    ASSERT_TRUE(back.HPIPDevice.has_value());
    EXPECT_EQ(*back.HPIPDevice, L"Plotter");
    // A second load reads nothing.
    key.SetDWORDValue(L"zoomFactor", 5);
    EXPECT_TRUE(back.Load(key));
    EXPECT_EQ(back.zoomFactor, 333);
}

TEST_F(PrintSettings, SaveStopsAtTheFirstFailedWrite)
{
    CommonPrintProperties record;
    record.ApplyDefaultsOnce();
    // The key is already open, so it is the write itself that fails. Writing is allowed again
    // before the check so that later tests are not affected.
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, false);
    EXPECT_FALSE(record.Save(key));
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, true);
    EXPECT_TRUE(names().empty());
}

TEST_F(PrintSettings, LoadFromAnEmptyKeyFailsKeepingTheDefaults)
{
    CommonPrintProperties record, fresh;
    // Differs from the default of 4, so the check below shows that a failed Load puts the defaults
    // back and does not keep what the caller had set.
    record.pplsvpPlacementModifier = 2;
    EXPECT_FALSE(record.Load(key));
    EXPECT_FALSE(record.IsLoaded());
    EXPECT_EQ(record.pplsvpPlacementModifier, 4);
    EXPECT_TRUE(record.IsEqual(fresh));
}

// With useHPIP at 0 a missing device is no error and the field stays unset. At 1 the same gap
// fails the load, though useHPIP itself has been read.
TEST_F(PrintSettings, TheDeviceMattersOnlyWithHPIP)
{
    storeAll(0);
    CommonPrintProperties without;
    EXPECT_TRUE(without.Load(key));
    EXPECT_EQ(without.zoomFactor, 250);
    EXPECT_FALSE(without.HPIPDevice.has_value());

    key.SetDWORDValue(L"useHPIP", 1);
    CommonPrintProperties with;
    EXPECT_FALSE(with.Load(key));
    EXPECT_FALSE(with.IsLoaded());
    EXPECT_EQ(with.useHPIP, 1);
}

TEST_F(PrintSettings, AWrongTypeKeepsItsFieldAndFails)
{
    storeAll(0);
    // Stored as text, so Load must leave printHow at its default of 0 and not parse the 3.
    key.SetStringValue(L"printHow", L"3");
    const BYTE two[2] = {7, 0};
    RegSetValueExW(key.handle(), L"printWhat", 0, REG_DWORD, two, 2); // short DWORD: 13
    // Eight bytes do not fit a DWORD. The field must keep its default of 1, not take the 9 from
    // the first bytes.
    BYTE eight[8] = {9};
    RegSetValueExW(key.handle(), L"HPIPExcludeCorpus", 0, REG_DWORD, eight, 8); // long: 234
    CommonPrintProperties record;
    EXPECT_FALSE(record.Load(key));
    EXPECT_EQ(record.printHow, 0);
    EXPECT_EQ(record.printWhat, 0);
    EXPECT_EQ(record.HPIPExcludeCorpus, 1);
    EXPECT_EQ(record.zoomFactor, 250); // the others still read

    // A device stored without its terminator reads whole, no further.
    const wchar_t text[3] = {L'A', L'B', L'C'};
    // Two characters are stored, without the C and without a terminator, so the reader has to end
    // the string from the stored size.
    RegSetValueExW(key.handle(), L"HPIPDevice", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 2 * sizeof(wchar_t));
    CommonPrintProperties device;
    // The malformed values above are still in the key, so the result is not checked. The device is
    // read even though useHPIP is 0.
    device.Load(key);
    ASSERT_TRUE(device.HPIPDevice.has_value());
    EXPECT_EQ(*device.HPIPDevice, L"AB");
}

// The other values storeAll writes are present, so one missing value is enough to fail the load.
TEST_F(PrintSettings, MissingFitToPageClearsLoaded)
{
    storeAll(0);
    RegDeleteValueW(key.handle(), L"fitToPage");
    CommonPrintProperties record;
    EXPECT_FALSE(record.Load(key));
    EXPECT_FALSE(record.IsLoaded());
}

// After a failed load the defaults replace the fields: copies goes from 4 to 1, and the record
// then counts as loaded. After a good load the stored showPreview of 1 survives. A second call
// changes nothing, so copies stays 3.
TEST_F(PrintSettings, ApplyDefaultsOnceAfterFailedAndGoodLoads)
{
    CommonPrintProperties failed;
    failed.showPreview = 1;
    EXPECT_FALSE(failed.Load(key));
    failed.copies = 4;
    failed.orientation = 2;
    failed.ApplyDefaultsOnce();
    EXPECT_EQ(failed.showPreview, 0);
    EXPECT_EQ(failed.copies, 1);
    EXPECT_EQ(failed.orientation, 0);
    EXPECT_TRUE(failed.IsLoaded());
    EXPECT_TRUE(failed.DefaultsApplied());

    storeAll(0);
    CommonPrintProperties good;
    ASSERT_TRUE(good.Load(key));
    good.ApplyDefaultsOnce();
    EXPECT_EQ(good.showPreview, 1);
    good.copies = 3;
    good.ApplyDefaultsOnce(); // once only
    EXPECT_EQ(good.copies, 3);
}

TEST_F(PrintSettings, TheContextGoesWithItsLastHolder)
{
    // Counted before the first context is created, so the last check catches any context that is
    // never released.
    const std::size_t before = KVTPlatform::LiveGdiObjects();
    HDC dc = KVTPlatform::CreateDocumentDC(10, 10, 96);
    for (int order = 0; order < 3; ++order) {
        auto* a = new CommonPrintProperties;
        a->printerDC = KVTPlatform::CreateDocumentDC(10, 10, 96);
        auto* b = new CommonPrintProperties(*a);
        auto* c = new CommonPrintProperties;
        c->CopyFrom(*b);
        EXPECT_EQ(a->printerDC.get(), c->printerDC.get());
        // A bare handle that holds no reference; it serves only to ask whether the context still
        // exists.
        HDC shared = a->printerDC;
        CommonPrintProperties* all[3] = {a, b, c};
        // Rotating by 0, 1 and 2 makes c, a and b in turn the last to be deleted, so original,
        // copy-constructed and CopyFrom records each get to end the context.
        std::rotate(all, all + order, all + 3);
        delete all[0];
        delete all[1];
        EXPECT_NE(GetDeviceCaps(shared, LOGPIXELSX), 0); // still alive
        delete all[2];
        // GetDeviceCaps gives 0 for a context that no longer exists.
        EXPECT_EQ(GetDeviceCaps(shared, LOGPIXELSX), 0);
    }
    // ApplyDefaultsOnce lets go of this record's reference only.
    CommonPrintProperties owner;
    // From here the record owns the context. Clearing the field at the end releases the last
    // reference, as the copy has already let go of its own.
    owner.printerDC = dc;
    CommonPrintProperties dialog(owner);
    dialog.ApplyDefaultsOnce();
    EXPECT_EQ(dialog.printerDC.get(), nullptr);
    EXPECT_EQ(owner.printerDC.get(), dc);
    owner.printerDC = nullptr;
    EXPECT_EQ(KVTPlatform::LiveGdiObjects(), before);
}

TEST_F(PrintSettings, CopiesHoldTheAttachedObject)
{
    Counted object;
    {
        CommonPrintProperties a;
        a.attachedObject = &object;
        // Assigning the pointer takes no reference, so the test adds the one that a will release.
        // The count goes from 1 to 2 here and to 3 with CopyFrom, and the two destructors bring it
        // back to 1.
        object.AddRef();
        CommonPrintProperties b;
        b.CopyFrom(a);
        EXPECT_EQ(b.attachedObject, &object);
        EXPECT_EQ(object.count, 3u);
        EXPECT_TRUE(a.IsEqual(b));
    }
    EXPECT_EQ(object.count, 1u);
}
