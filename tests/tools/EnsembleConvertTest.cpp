/*
 * Runs the `convert` command through ensemble() and checks its exit code, its stdout and stderr,
 * and what is left at OUT. The fixture first pins the locale and resets paper matching, because
 * both decide the sheet sizes printed. Each test then writes its images into the temporary folder,
 * converts them and inspects the result. Exit code 0 means everything was stored, 1 that the
 * conversion failed wholly or in part, and 2 that the command line was wrong. The last test acts
 * in the middle of a conversion through a codec hook, which works only because the command runs in
 * this process.
 */
#include "tools/cli/Convert.h"

#include "EnsembleViewer/documents/raster/PaperMatch.h"
#include "platform/registry/Registry.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/TegulaTestSupport.h"
#include "tests/tools/support/RunEnsemble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using EnsembleTest::ensemble;
using EnsembleTest::Result;
using EnsembleTest::ShownPath;
using TegulaTest::Bytes;

namespace {

// The environment and the converter's hooks belong to the whole process, so what a test sets here
// would reach later tests unless it is put back.
class EnsembleConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVTPlatform::RegistryUseMemory();
        RasterConverterHooks::ResetPaperMatching();
        // LANG is copied before setenv below replaces it, as the pointer getenv returns may not
        // outlive that call. The LC_ variables go because they take precedence over LANG: an
        // LC_ALL of a metric country would defeat the inch default.
        if (const char* lang = std::getenv("LANG"))
            _lang = lang;
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LC_MEASUREMENT");
        ::setenv("LANG", "en_US.UTF-8", 1); // the inch table
    }
    void TearDown() override
    {
        RasterConverterHooks::ResetPaperMatching();
        if (_lang.empty())
            ::unsetenv("LANG");
        else
            ::setenv("LANG", _lang.c_str(), 1);
    }
    // Empty stands for a LANG that was unset or empty; TearDown unsets it in both cases.
    std::string _lang;

    std::string file(const std::string& name, const Bytes& bytes) { return folder.file(name, bytes); }
    TegulaTest::TempFolder folder;
};

Bytes png()
{
    TegulaTest::PngLayout layout;
    layout.width = 20;
    layout.height = 10;
    // One sample for each pixel, 20 * 10 = 200, so a change of width or height must change this
    // count too. The image is wider than high, which the landscape sheet expected below depends
    // on.
    layout.samples.assign(200, 77);
    return TegulaTest::writePng(layout);
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// fails when the file is missing.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(EnsembleConvert, APngBecomesOneRasterOverlaySheet)
{
    const std::string out = folder.path("p.kvt");
    // LANG asks for inches here, so millimetres in the output show that the option wins over the
    // locale.
    const Result r = ensemble({"convert", file("p.png", png()), out, "--metric"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "p.png 20x10x8: 210 x 148 mm\n") << "landscape: the paper turned; --metric forces the table";
    const Result info = ensemble({"info", "--json", out});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("\"role\":\"raster overlay\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"mime\":\"image/png\""), std::string::npos) << info.out;
}

TEST_F(EnsembleConvert, AThreePageTiffGivesThreeSheets)
{
    // A page left at its defaults is 64 x 32 at 1 bit, as the lines expected below show. With
    // several pages each line carries its page number, which the single PNG's line lacks.
    TegulaTest::TiffPage page;
    const Bytes tiff = TegulaTest::writeTiff({page, page, page});
    const Result r = ensemble({"convert", file("f.tif", tiff), folder.path("f.kvt"), "--inch"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "f.tif 1 64x32x1: 11 x 8.5 in\nf.tif 2 64x32x1: 11 x 8.5 in\nf.tif 3 64x32x1: 11 x 8.5 in\n");
}

TEST_F(EnsembleConvert, FailuresAndUsage)
{
    const char text[] = "just some words";
    // The name serves three times: as trace label, as the input's file name without an extension,
    // and as the stem of OUT. The message need only occur somewhere in stderr.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"text", Bytes(text, text + sizeof text - 1), "not a recognised image file"},
        {"one byte", Bytes{'x'}, "not a recognised image file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.path(std::string(c.name) + ".kvt");
        const Result r = ensemble({"convert", file(c.name, c.bytes), out});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(TegulaTest::exists(out));
    }
    const std::string existing = file("existing.kvt", Bytes{'k', 'e', 'e', 'p'});
    const Result kept = ensemble({"convert", file("q.png", png()), existing});
    EXPECT_EQ(kept.code, 1);
    EXPECT_EQ(kept.err, "ensemble: " + ShownPath(existing) + ": File exists\n");
    EXPECT_EQ(contents(existing), "keep");

    // These are refused for their arguments alone, so a.png need not exist; code 2 keeps them
    // apart from the failed conversions above.
    EXPECT_EQ(ensemble({"convert"}).code, 2);
    EXPECT_EQ(ensemble({"convert", "a.png"}).code, 2);
    EXPECT_EQ(ensemble({"convert", "a.png", "b.kvt", "--bogus"}).code, 2);
    EXPECT_NE(ensemble({"--help"}).out.find("ensemble convert IMAGE OUT.kvt"), std::string::npos);
    // --force replaces what is there.
    const Result forced = ensemble({"convert", "--force", file("q.png", png()), existing});
    EXPECT_EQ(forced.code, 0) << forced.err;
    // rfind with position 0 can match only at the start, so this tests for a prefix: the package
    // header stands where "keep" was.
    EXPECT_EQ(contents(existing).rfind("(KVT V", 0), 0u);
}

// A damaged page is told on stderr with libtiff's message and the command
// fails, keeping the pages that could be stored; what is no regular file
// is refused at once, as is a TIFF of more pages than a package holds; a
// failed write names OUT and the system's reason.
TEST_F(EnsembleConvert, DamagedPagesFifosAndUnwritableTargetsAreTold)
{
    TegulaTest::TiffPage page;
    Bytes tiff = TegulaTest::writeTiff(std::vector<TegulaTest::TiffPage>(10, page));
    // Half of an empty buffer would still be empty, and the test would then no longer be about a
    // damaged TIFF.
    ASSERT_FALSE(tiff.empty());
    tiff.resize(tiff.size() / 2);
    const std::string out = folder.path("cut.kvt");
    const Result cut = ensemble({"convert", file("cut.tif", tiff), out, "--inch"});
    EXPECT_EQ(cut.code, 1);
    EXPECT_NE(cut.err.find("ensemble: warning: "), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("cut.tif: page "), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("could not be stored"), std::string::npos) << cut.err;
    EXPECT_NE(cut.out.find("cut.tif 1 64x32x1"), std::string::npos) << "the pages stored are listed";
    // Unlike an unrecognised image, a partly readable one leaves a package behind although the
    // exit code is 1.
    EXPECT_TRUE(TegulaTest::exists(out));

    // More pages than one package holds sheets: refused before any is cut.
    const std::string many = folder.path("many.kvt");
    const Result tooMany = ensemble({"convert", file("many.tif", TegulaTest::tinyTiffPages(40000)), many});
    EXPECT_EQ(tooMany.code, 1);
    EXPECT_NE(tooMany.err.find("ensemble: " + ShownPath(folder.path("many.tif")) +
                               ": 40000 pages, more than the 32766 one package holds\n"),
              std::string::npos)
        << tooMany.err;
    EXPECT_TRUE(tooMany.out.empty()) << tooMany.out;
    EXPECT_FALSE(TegulaTest::exists(many));

    const std::string fifo = folder.path("image.fifo");
    // Nothing ever writes to this FIFO, so a command that opened it in the ordinary blocking way
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Result waiting = ensemble({"convert", fifo, folder.path("fifo.kvt")});
    EXPECT_EQ(waiting.code, 1);
    EXPECT_NE(waiting.err.find("image.fifo: not a regular file"), std::string::npos) << waiting.err;

    const std::string nowhere = folder.path("no/such/folder.kvt");
    const Result unwritable = ensemble({"convert", file("w.png", png()), nowhere});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.err.find("ensemble: " + ShownPath(nowhere) + ": "), std::string::npos) << unwritable.err;
    EXPECT_NE(unwritable.err.find("No such file or directory"), std::string::npos) << unwritable.err;
}

// OUT is checked before the conversion, and a file or a link that appears
// there while it runs is neither replaced nor written through.
TEST_F(EnsembleConvert, WhatAppearsAtOutMeanwhileStays)
{
    const std::string image = file("r.png", png());
    const std::string victim = file("victim.txt", Bytes{'m', 'i', 'n', 'e'});
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        const std::string out = folder.path(link ? "link.kvt" : "plain.kvt");
        // The hook runs inside ensemble(), once OUT has been found free, and creates it then. A
        // failed ASSERT in it leaves only the lambda, not the test.
        RasterConverterHooks::SetCodecHook([&](Tegula::TEGULASession&) {
            if (link)
                ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
            else
                TegulaTest::writeFile(out, Bytes{'n', 'e', 'w'});
        });
        const Result r = ensemble({"convert", image, out});
        // The hook holds references to this round's locals, so it must be gone before they are.
        RasterConverterHooks::SetCodecHook({});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(ShownPath(out) + ": File exists"), std::string::npos) << r.err;
        // In the link round this shows that nothing was written through the link. Reading OUT
        // there would only read the victim again, so OUT itself is compared in the file round
        // alone.
        EXPECT_EQ(contents(victim), "mine");
        if (!link) {
            EXPECT_EQ(contents(out), "new");
        }
    }
}
