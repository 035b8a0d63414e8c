/*
 * Checks two small helpers: a factory that caches one COM object per entry and hands out counted
 * references to it, and a callback that binds an object to one of its member functions. The
 * factory test counts create calls and living objects to follow the cache through failures, a
 * clear and destruction.
 */
#include "EnsembleViewer/shell/ApiFactory.h"
#include "EnsembleViewer/shell/Callbacks.h"
#include "tests/shell/support/TestObjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The flags select how create fails: with an error, or with success but no object.
struct Entry {
    bool fails = false;
    bool buildsNothing = false;
};

class EntryApiFactory : public ApiFactory<Entry> {
public:
    HRESULT create(Entry* entry, IDispatch** out) override
    {
        // Counted before the failure checks, so attempts that yield nothing are counted too.
        ++creations;
        if (entry->fails)
            return E_OUTOFMEMORY;
        if (entry->buildsNothing)
            return S_OK;
        *out = KVTComObject<IDispatch>::Create<OvTest::ScriptObject>();
        return S_OK;
    }
    int creations = 0;
};

} // namespace

TEST(ApiFactory, OneObjectPerEntryAReferenceEachAndNothingCachedOnFailure)
{
    {
        EntryApiFactory factory;
        Entry entry, other, failing{true};
        IDispatch* first = nullptr;
        IDispatch* second = nullptr;
        ASSERT_EQ(factory.GetApi(&entry, &first), S_OK);
        ASSERT_EQ(factory.GetApi(&entry, &second), S_OK);
        EXPECT_EQ(first, second);
        EXPECT_EQ(factory.creations, 1);
        EXPECT_EQ(static_cast<OvTest::ScriptObject*>(first)->references(), 3u) << "the cache's and one each";
        first->Release();
        second->Release();

        IDispatch* third = nullptr;
        ASSERT_EQ(factory.GetApi(&other, &third), S_OK);
        EXPECT_NE(third, first);
        third->Release();

        // The pointer starts out non-null so that the next check proves GetApi clears it on
        // failure.
        IDispatch* none = reinterpret_cast<IDispatch*>(&entry);
        EXPECT_EQ(factory.GetApi(&failing, &none), E_FAIL);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(factory.cached(), 2u);
        failing.fails = false;
        ASSERT_EQ(factory.GetApi(&failing, &none), S_OK) << "a failed create is tried again";
        none->Release();
        // One creation each for entry and other, and two for failing, whose first attempt was not
        // cached.
        EXPECT_EQ(factory.creations, 4);
        EXPECT_EQ(factory.GetApi(&entry, nullptr), E_POINTER);
        Entry empty{false, true};
        EXPECT_EQ(factory.GetApi(&empty, &none), E_FAIL) << "success without an object is no object";
        EXPECT_EQ(factory.cached(), 3u);

        // The callers have released their references by now, so dropping the cache's own brings
        // the living objects to zero.
        factory.clear();
        EXPECT_EQ(OvTest::ScriptObject::alive, 0);
        ASSERT_EQ(factory.GetApi(&entry, &first), S_OK);
        first->Release();
        // The four from before, the attempt for empty, and a new object for entry after the clear.
        EXPECT_EQ(factory.creations, 6);
    }
    EXPECT_EQ(OvTest::ScriptObject::alive, 0) << "the factory's end drops the cache";
}

namespace {

struct Base {
    std::vector<std::string> calls;
    void refresh() { calls.push_back("refresh"); }
};
struct Other {
    int padding = 0;
};
// Base comes after Other, which has a data member, so the Base part does not normally start at the
// Control's own address.
struct Control : Other, Base {
    void close() { calls.push_back("close"); }
};

} // namespace

TEST(CMemFunCallback, RunsTheMemberOnItsObjectAlsoThroughABase)
{
    Control control;
    CMemFunCallback<Control> close(&control, &Control::close);
    // The member belongs to Base, so the call has to shift the object pointer to the Base part;
    // without that, refresh would write to the wrong memory instead of calls.
    CMemFunCallback<Control> refresh(&control, &Base::refresh);
    CCallback* callbacks[] = {&close, &refresh, &close};
    for (CCallback* callback : callbacks)
        callback->invoke();
    EXPECT_EQ(control.calls, (std::vector<std::string>{"close", "refresh", "close"}));
}
