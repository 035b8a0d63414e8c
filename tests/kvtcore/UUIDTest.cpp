/*
 * Checks the two ways a UUID is made, one that asks the platform and one that is portable, and the
 * class that goes over to the second when the platform refuses. Identifiers are read as text,
 * plain (36 characters) or squeezed (22), and the helpers turn both forms back into bytes to
 * compare them. Tests that need a refusal set the platform's status for a scope. The last test
 * goes below the classes to the generator itself.
 */
#include "kvtcore/UUID.h"
#include "kvtcore/posix/Rpc.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace KVTCore;
using KVTTest::Narrow;

namespace {

// The 16 bytes of a plain text, in the order its digits stand.
std::vector<std::uint8_t> plainBytes(const std::string& plain)
{
    std::vector<std::uint8_t> bytes;
    std::string hex;
    for (char c : plain) {
        if (c != '-')
            hex += c;
    }
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Undoes the squeezed text: a character stands for six bits, highest first, and a byte is taken as
// soon as eight are there. "BA" gives 1 and 0, so bits is 64 and count 12; count drops to 4, and
// 64 >> 4 is the byte 4. Of the 132 bits in 22 characters, the last 4 are left unread.
std::vector<std::uint8_t> unsqueeze(const std::string& text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_";
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        std::size_t value = alphabet.find(c);
        EXPECT_NE(value, std::string::npos) << c;
        // Used bits are not cleared: they move up and out of the 32, and the cast below keeps just
        // the eight wanted.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return bytes;
}

bool isPlain(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Makes every platform request in the scope answer status.
struct Simulated {
    explicit Simulated(KVTRpc::Status status) { KVTRpc::SimulateStatus(status); }
    // Sets StatusOK and not the status that was there before, so the end of a nested scope would
    // end the outer one's effect too.
    ~Simulated() { KVTRpc::SimulateStatus(KVTRpc::StatusOK); }
};

} // namespace

TEST(UUID, PlatformNextCountsTheFirstGroup)
{
    KVTUUID id;
    std::string first = Narrow(id.uuid(false));
    ASSERT_TRUE(isPlain(first)) << first;
    // Character 14 opens the third group and holds the version. Character 19 opens the fourth,
    // where the variant bits 10 leave only 8, 9, A or B.
    EXPECT_EQ(first[14], '4');
    EXPECT_NE(std::string("89AB").find(first[19]), std::string::npos);
    EXPECT_EQ(Narrow(id.uuid(false)), first); // never a new one once there is one

    std::string second = Narrow(id.next(false));
    std::uint32_t a = static_cast<std::uint32_t>(std::stoul(first.substr(0, 8), nullptr, 16));
    std::uint32_t b = static_cast<std::uint32_t>(std::stoul(second.substr(0, 8), nullptr, 16));
    if (a != 0xFFFFFFEEu) {
        EXPECT_EQ(b, a + 1);
        EXPECT_EQ(second.substr(8), first.substr(8));
    }
    EXPECT_EQ(Narrow(id.uuid(false)), second);
    EXPECT_NE(Narrow(KVTUUID().uuid(false)), second);
}

TEST(UUID, SqueezedTextHoldsTheSameBytes)
{
    KVTUUID id;
    for (int i = 0; i < 3; ++i) {
        std::string plain = Narrow(i == 0 ? id.uuid(false) : id.next(false));
        // uuid() does not count on, so both texts are of the same identifier.
        std::string squeezed = Narrow(id.uuid(true));
        ASSERT_EQ(squeezed.size(), 22u);
        std::vector<std::uint8_t> bytes = unsqueeze(squeezed);
        std::vector<std::uint8_t> expected = plainBytes(plain);
        // The first three groups are stored little-endian.
        std::vector<std::uint8_t> stored = {expected[3], expected[2], expected[1], expected[0],
                                            expected[5], expected[4], expected[7], expected[6]};
        stored.insert(stored.end(), expected.begin() + 8, expected.end());
        EXPECT_EQ(bytes, stored) << plain << " " << squeezed;
    }
}

TEST(UUID, FallsBackForGoodWhenThePlatformHasNoAddress)
{
    KVTUUID id;
    {
        Simulated noAddress(KVTRpc::StatusUUIDNoAddress);
        std::string plain = Narrow(id.uuid(false));
        ASSERT_TRUE(isPlain(plain)) << plain;
        // The portable text shows the bytes in storage order, so the version is character 2 and
        // not 14. Byte 9 starts at character 21: 18 digits and three hyphens come before it.
        EXPECT_EQ(plain[2], '1');                                           // byte 1
        EXPECT_NE(std::string("89AB").find(plain[21]), std::string::npos); // byte 9
    }
    // The portable form stays after the platform recovers: its squeezed
    // text is the 16 bytes in storage order.
    std::string plain = Narrow(id.next(false));
    EXPECT_EQ(plain[2], '1');
    EXPECT_EQ(unsqueeze(Narrow(id.uuid(true))), plainBytes(plain));
}

TEST(UUID, LocalOnlyIdentifiersAreAccepted)
{
    // This status counts as success: an identifier comes back and nothing is thrown.
    Simulated localOnly(KVTRpc::StatusUUIDLocalOnly);
    KVTUUIDImpl_Win32 platform;
    std::string plain = Narrow(platform.uuid(false));
    ASSERT_TRUE(isPlain(plain));
    EXPECT_EQ(plain[14], '4');
}

TEST(UUID, PlatformRefusalIsNotImplemented)
{
    Simulated noAddress(KVTRpc::StatusUUIDNoAddress);
    KVTUUIDImpl_Win32 platform;
    EXPECT_TRUE(KVTTest::ThrowsKVT<KVTNotImplementedException>([&] { platform.next(true); },
                                                               L"Failed to acquire UUID"));
    try {
        // Done by hand, as the check above covers only type and message; the function recorded
        // must be the method that was called.
        platform.uuid(false);
        ADD_FAILURE() << "nothing thrown";
    } catch (const KVTNotImplementedException& e) {
        EXPECT_STREQ(e.file(), L"kvtcore/win32/UUID");
        EXPECT_STREQ(e.function(), "KVTCore::KVTUUIDImpl_Win32::uuid");
    }
}

// Drives the four leading bytes to their top one after another, which takes about a thousand calls
// at most. After 10 1A 30 FF comes 10 1A 31 FF: byte 3 stays at FF, where a carrying count would
// set it back to 00.
TEST(UUID, PortableNextCountsEachByteWithoutCarrying)
{
    KVTUUIDImpl_ANSI portable;
    std::vector<std::uint8_t> start(portable.bytes(), portable.bytes() + 16);
    EXPECT_EQ(start[1] >> 4, 1);
    EXPECT_EQ(start[9] & 0xC0, 0x80);

    // Count until byte 3 reaches 255, then byte 2, byte 1 and byte 0 in turn.
    for (int index : {3, 2, 1}) {
        while (portable.bytes()[index] < 255) {
            std::uint8_t before = portable.bytes()[index];
            portable.next(false);
            ASSERT_EQ(portable.bytes()[index], before + 1);
            for (int later = index + 1; later <= 3; ++later)
                ASSERT_EQ(portable.bytes()[later], 255);
        }
    }
    while (portable.bytes()[0] < 254)
        portable.next(false);
    EXPECT_EQ(Narrow(portable.uuid(false)).substr(0, 8), "FEFFFFFF");
    // Counting leaves bytes 4 to 15 alone, so the variant in byte 9 lasts, while the version in
    // byte 1 has been counted over.
    EXPECT_TRUE(std::equal(start.begin() + 4, start.end(), portable.bytes() + 4));

    // Then the 16 bytes are made anew.
    std::string renewed = Narrow(portable.next(false));
    EXPECT_NE(renewed.substr(0, 8), "FEFFFFFF");
    // Byte 1 stood at FF, so a 1 here shows that the bytes are new.
    EXPECT_EQ(renewed[2], '1');
}

// The two clones differ: a portable one carries its bytes along, a platform one takes an
// identifier of its own.
TEST(UUID, Clones)
{
    KVTUUIDImpl_ANSI portable;
    std::string text = Narrow(portable.next(true));
    std::unique_ptr<KVTUUIDImpl> copy(portable.clone());
    EXPECT_EQ(Narrow(copy->uuid(true)), text);

    KVTUUIDImpl_Win32 platform;
    std::string original = Narrow(platform.uuid(false));
    std::unique_ptr<KVTUUIDImpl> fresh(platform.clone());
    EXPECT_NE(Narrow(fresh->uuid(false)), original);
}

// Identifiers come from one generator the kernel seeds once: many of them
// ask the kernel at most once, all differ and all are version 4; a forked
// child seeds its own and does not repeat its parent's next one.
TEST(UUID, IdentifiersComeFromOneSeededGeneratorThatAForkReseeds)
{
    KVTRpc::UUID first{};
    ASSERT_EQ(KVTRpc::UuidCreate(&first), KVTRpc::StatusOK);
    // Read after the first identifier, so that the generator's first seeding is already counted
    // and the loop must add none.
    const std::uint64_t seedings = KVTRpc::KernelSeedings();
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        KVTRpc::UUID id{};
        ASSERT_EQ(KVTRpc::UuidCreate(&id), KVTRpc::StatusOK);
        EXPECT_EQ(id.data3 >> 12, 4);
        EXPECT_EQ(id.data4[0] >> 6, 2);
        seen.insert(std::string(reinterpret_cast<const char*>(&id), sizeof id));
    }
    EXPECT_EQ(seen.size(), 10000u);
    EXPECT_EQ(KVTRpc::KernelSeedings(), seedings);

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // The child starts with a copy of the generator's state; without a new seeding its next
    // identifier would equal the parent's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KVTRpc::UUID id{};
        KVTRpc::UuidCreate(&id);
        const bool sent = write(channel[1], &id, sizeof id) == static_cast<ssize_t>(sizeof id);
        _exit(sent ? 0 : 1);
    }
    KVTRpc::UUID ours{}, theirs{};
    ASSERT_EQ(KVTRpc::UuidCreate(&ours), KVTRpc::StatusOK);
    ASSERT_EQ(read(channel[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(channel[0]);
    close(channel[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(std::memcmp(&ours, &theirs, sizeof ours), 0);
}
