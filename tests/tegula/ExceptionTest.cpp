/*
 * Checks that exceptions, which are thrown as pointers to heap objects, reach handlers for their
 * own class and for the base, and keep their code and message. Whoever catches one must delete it,
 * and a counting subclass shows that this destroys the object once.
 */
#include "tegula/Exception.h"

#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

using namespace Tegula;
using TegulaTest::caught;

namespace {

int gDestroyed = 0;

class CountedException : public FileDescriptorException {
public:
    using FileDescriptorException::FileDescriptorException;
    ~CountedException() override { ++gDestroyed; }
};

} // namespace

TEST(Exceptions, CaughtAsTheirClassAndAsTheBaseAndDeletedOnce)
{
    gDestroyed = 0;
    try {
        throw new CountedException(AsciiStringBuffer("FileReadDescriptor::FileReadDescriptor"), 3);
    } catch (FileDescriptorException* e) {
        EXPECT_EQ(e->code(), 3);
        delete e;
    }
    EXPECT_EQ(gDestroyed, 1);

    try {
        // Handlers are matched by the pointer's static type, here the base, so a handler for
        // FileDescriptorException* would not catch this one. The object itself is still the
        // derived class, as the dynamic_cast shows.
        throw static_cast<TEGULAException*>(new CountedException(AsciiStringBuffer("x"), 0));
    } catch (TEGULAException* e) {
        EXPECT_NE(dynamic_cast<FileDescriptorException*>(e), nullptr);
        delete e;
    }
    EXPECT_EQ(gDestroyed, 2);

    // A pointer typed as its own class is also caught by the base.
    auto e = caught<TEGULAException>([] { raise<SystemException>("Invalid Page Volume", 2); });
    ASSERT_TRUE(e);
    // The text has 19 characters; the closing zero byte makes 20.
    EXPECT_EQ(e->message().byteLength(), 20);
    EXPECT_EQ(e->message().encoding(), 0);
    EXPECT_EQ(toUtf8(e->message()), "Invalid Page Volume");
}

template <class E>
int codeOf(int code)
{
    auto e = caught<E>([code] { raise<E>("m", code); });
    // -100 stands for nothing caught. It cannot be -1, which is a real code in the list below.
    return e ? e->code() : -100;
}

TEST(Exceptions, EveryClassKeepsItsCode)
{
    EXPECT_EQ(codeOf<TEGULASettingsException>(0), 0);
    EXPECT_EQ(codeOf<SystemException>(2), 2);
    EXPECT_EQ(codeOf<FileIOException>(9), 9);
    EXPECT_EQ(codeOf<FileDescriptorException>(4), 4);
    EXPECT_EQ(codeOf<ImageConstructionException>(7), 7);
    EXPECT_EQ(codeOf<ImageException>(3), 3);
    EXPECT_EQ(codeOf<ImageFilterException>(1), 1);
    EXPECT_EQ(codeOf<RgbPaletteModelException>(0), 0);
    EXPECT_EQ(codeOf<ImageContextException>(2), 2);
    EXPECT_EQ(codeOf<FormatCodecException>(8), 8);
    EXPECT_EQ(codeOf<TemporaryFilePagingSystemException>(-1), -1);
    EXPECT_TRUE(TEGULAException().message().isEmpty());
}
