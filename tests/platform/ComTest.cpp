#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ErrorInfo.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr IID IID_ITestA{0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr IID IID_ITestB{0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr IID IID_ITestSink{0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr CLSID CLSID_Test{0x44444444, 0x4444, 0x4444, {4, 4, 4, 4, 4, 4, 4, 4}};

struct ITestA : IDispatch {
    static constexpr const IID& InterfaceId = IID_ITestA;
};
struct ITestB : IUnknown {
    static constexpr const IID& InterfaceId = IID_ITestB;
};
struct ITestSink : IUnknown {
    static constexpr const IID& InterfaceId = IID_ITestSink;
    virtual void Fired() = 0;
};

int alive = 0;

class TwoFaces : public KVTComObject<ITestA, ITestB> {
public:
    TwoFaces() { ++alive; }
    ~TwoFaces() override { --alive; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

class Sink : public KVTComObject<ITestSink> {
public:
    std::function<void()> onFired;
    int fired = 0;
    void Fired() override
    {
        ++fired;
        if (onFired)
            onFired();
    }
};

class Source : public KVTComObject<IConnectionPointContainer> {
public:
    KVTConnectionPoint point{this, IID_ITestSink};
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        KVTConnectionPoint* points[] = {&point};
        return KVTFindConnectionPoint(points, 1, iid, out);
    }
    void fire()
    {
        point.fanOut([](IUnknown* sink) { static_cast<ITestSink*>(sink)->Fired(); });
    }
};

} // namespace

TEST(Com, QueryInterfaceKeepsOneIdentity)
{
    KVTComPtr<TwoFaces> object = KVTComPtr<TwoFaces>::adopt(TwoFaces::Create<TwoFaces>());
    KVTComPtr<ITestA> a;
    KVTComPtr<ITestB> b;
    KVTComPtr<IUnknown> viaA, viaB;
    KVTComPtr<IDispatch> dispatch;
    ASSERT_EQ(object->QueryInterface(IID_ITestA, a.outVoid()), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_ITestB, b.outVoid()), S_OK);
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, viaA.outVoid()), S_OK);
    ASSERT_EQ(b->QueryInterface(IID_IUnknown, viaB.outVoid()), S_OK);
    EXPECT_EQ(viaA.get(), viaB.get());
    EXPECT_NE(static_cast<void*>(a.get()), static_cast<void*>(b.get()));
    ASSERT_EQ(b->QueryInterface(IID_IDispatch, dispatch.outVoid()), S_OK);
    EXPECT_EQ(static_cast<IDispatch*>(a.get()), dispatch.get());
    void* none = &none;
    EXPECT_EQ(object->QueryInterface(IID_ITestSink, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    object = KVTComPtr<TwoFaces>();
    a = KVTComPtr<ITestA>();
    b = KVTComPtr<ITestB>();
    viaA = viaB = KVTComPtr<IUnknown>();
    EXPECT_EQ(alive, 1);
    dispatch = KVTComPtr<IDispatch>();
    EXPECT_EQ(alive, 0) << "the last release deletes";
}

TEST(Com, ClassRegistryCreatesByClassAndProgId)
{
    KVTPlatform::RegistryUseMemory();
    ASSERT_EQ(KVTRegisterClass(CLSID_Test, L"Revisor.TwoFaces.1", L"Revisor.TwoFaces",
                               [](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                                   if (outer != nullptr)
                                       return CLASS_E_NOAGGREGATION;
                                   KVTComPtr<TwoFaces> o = KVTComPtr<TwoFaces>::adopt(TwoFaces::Create<TwoFaces>());
                                   return o ? o->QueryInterface(iid, out) : E_OUTOFMEMORY;
                               }),
              S_OK);
    KVTComPtr<ITestB> b;
    EXPECT_EQ(CoCreateInstance(CLSID_Test, nullptr, CLSCTX_INPROC_SERVER, IID_ITestB, b.outVoid()), CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);

    ASSERT_EQ(CoCreateInstance(CLSID_Test, nullptr, CLSCTX_INPROC_SERVER, IID_ITestB, b.outVoid()), S_OK);
    EXPECT_EQ(alive, 1);
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(L"revisor.twofaces", &found), S_OK);
    EXPECT_EQ(found, CLSID_Test);
    EXPECT_EQ(CLSIDFromProgID(L"Revisor.Nothing", &found), CO_E_CLASSSTRING);

    // Probes look for the ProgID below the classes root.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Revisor.TwoFaces.1\\", 0, KEY_READ, &key), ERROR_SUCCESS);
    wchar_t clsid[40] = {};
    DWORD bytes = sizeof clsid, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(clsid), &bytes),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Revisor.TwoFaces.1\\CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(clsid), &bytes), ERROR_SUCCESS);
    RegCloseKey(key);
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(clsid, &parsed), S_OK);
    EXPECT_EQ(parsed, CLSID_Test);

    KVTComPtr<IUnknown> aggregated;
    EXPECT_EQ(CoCreateInstance(CLSID_Test, b.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, aggregated.outVoid()),
              CLASS_E_NOAGGREGATION);
    b = KVTComPtr<ITestB>();
    ASSERT_EQ(KVTUnregisterClass(CLSID_Test), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_Test, nullptr, CLSCTX_INPROC_SERVER, IID_ITestB, b.outVoid()), REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

TEST(Com, GuidTextRoundTrip)
{
    wchar_t text[39];
    ASSERT_EQ(StringFromGUID2(IID_IDispatch, text, 39), 39);
    EXPECT_STREQ(text, L"{00020400-0000-0000-C000-000000000046}");
    IID back{};
    ASSERT_EQ(IIDFromString(L"{00020400-0000-0000-c000-000000000046}", &back), S_OK);
    EXPECT_EQ(back, IID_IDispatch);
    for (const wchar_t* bad : {L"", L"{00020400-0000-0000-C000-00000000004}", L"00020400-0000-0000-C000-000000000046",
                               L"{00020400-0000-0000-C000-000000000046}x", L"{0002040G-0000-0000-C000-000000000046}"})
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, text, 38), 0);
}

TEST(Com, FanOutSkipsSinksAdvisedDuringItAndUnadvisedBeforeTheirTurn)
{
    KVTComPtr<Source> source = KVTComPtr<Source>::adopt(Source::Create<Source>());
    KVTComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(IID_ITestSink, point.out()), S_OK);
    // A few sinks, and more than a fan-out takes at once: the third and the
    // last are unadvised by the first before their turn.
    for (std::size_t count : {3u, 11u}) {
        SCOPED_TRACE(count);
        std::vector<KVTComPtr<Sink>> sinks;
        std::vector<DWORD> cookies(count, 0);
        for (std::size_t at = 0; at < count; ++at) {
            sinks.push_back(KVTComPtr<Sink>::adopt(Sink::Create<Sink>()));
            ASSERT_EQ(point->Advise(sinks[at].get(), &cookies[at]), S_OK);
        }
        if (count == 3) {
            EXPECT_EQ(cookies[0], 1u);
        }
        KVTComPtr<Sink> late = KVTComPtr<Sink>::adopt(Sink::Create<Sink>());
        DWORD cLate = 0;
        sinks[0]->onFired = [&] {
            point->Unadvise(cookies[2]);            // before its turn: skipped
            point->Unadvise(cookies[count - 1]);
            point->Advise(late.get(), &cLate);      // during the fan-out: not called
        };
        source->fire();
        for (std::size_t at = 0; at < count; ++at)
            EXPECT_EQ(sinks[at]->fired, at == 2 || at == count - 1 ? 0 : 1) << at;
        EXPECT_EQ(late->fired, 0);
        sinks[0]->onFired = nullptr;
        source->fire();
        EXPECT_EQ(late->fired, 1);
        EXPECT_EQ(sinks[1]->fired, 2);
        EXPECT_EQ(point->Unadvise(cookies[2]), CONNECT_E_NOCONNECTION);
        for (std::size_t at = 0; at < count; ++at) {
            if (at != 2 && at != count - 1) {
                EXPECT_EQ(point->Unadvise(cookies[at]), S_OK);
            }
        }
        EXPECT_EQ(point->Unadvise(cLate), S_OK);
    }

    KVTComPtr<TwoFaces> wrong = KVTComPtr<TwoFaces>::adopt(TwoFaces::Create<TwoFaces>());
    DWORD cookie = 7;
    EXPECT_EQ(point->Advise(wrong->identity(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    KVTComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.out()), S_OK);
    EXPECT_EQ(static_cast<void*>(container.get()), static_cast<void*>(source.get()));
}

TEST(Com, ErrorInfoIsPerThreadAndTakenOnce)
{
    KVTComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.out()), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(L"Document must be loaded"));
    KVTComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.outVoid()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);

    std::thread([] {
        IErrorInfo* other = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);
        EXPECT_EQ(other, nullptr);
    }).join();

    KVTComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, taken.out()), S_OK);
    KVTBstr description;
    ASSERT_EQ(taken->GetDescription(description.out()), S_OK);
    EXPECT_STREQ(description, L"Document must be loaded");
    EXPECT_EQ(GetErrorInfo(0, taken.out()), S_FALSE);
}

TEST(Com, ConnectionPointAndCountsAcrossThreads)
{
    KVTComPtr<Source> source = KVTComPtr<Source>::adopt(Source::Create<Source>());
    std::atomic<int> calls{0};
    class Counting : public KVTComObject<ITestSink> {
    public:
        explicit Counting(std::atomic<int>& calls) : _calls(calls) {}
        void Fired() override { ++_calls; }

    private:
        std::atomic<int>& _calls;
    };
    KVTComPtr<Counting> counting = KVTComPtr<Counting>::adopt(Counting::Create<Counting>(calls));
    DWORD steady = 0;
    ASSERT_EQ(source->point.Advise(counting.get(), &steady), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                source->fire();
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            DWORD cookie = 0;
            KVTComPtr<Sink> passing = KVTComPtr<Sink>::adopt(Sink::Create<Sink>());
            if (source->point.Advise(passing.get(), &cookie) == S_OK)
                source->point.Unadvise(cookie);
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(calls.load(), 400) << "the steady sink hears every fan-out";
    EXPECT_EQ(source->point.size(), 1u);
}
