/*
 * Gives each test a fresh scratch folder and a session with the standard codecs registered, plus
 * helpers that write a file, open it and collect its rows. Rows can be taken through a
 * descriptor's row provider or straight from a frame's iterator, so tests can compare the two
 * paths. TearDown destroys the session while the folder and the codecs still exist, since members
 * go only after it.
 */
#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TegulaTest {

// A session with the eleven codecs over a scratch folder.
class CodecFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = Tegula::getOrCreateSession(Tegula::localFile(folder.path("IMG.tmp")), 0);
        codecs.registerWith(*session);
    }
    void TearDown() override { Tegula::destroySession(); }

    // The counter keeps names apart within a test: f0.bmp, then f1.bmp.
    std::string write(const std::string& extension, const Bytes& bytes)
    {
        return folder.file("f" + std::to_string(next++) + extension, bytes);
    }

    // The first `pixelBytes` bytes of every row the descriptor delivers.
    static std::vector<Bytes> rowsOf(Tegula::FileReadDescriptor& image, std::size_t pixelBytes)
    {
        std::unique_ptr<Tegula::RowProviderInterface> rows(image.rowProvider());
        std::vector<Bytes> out;
        if (!rows)
            return out;
        Tegula::DataBuffer buffer(rows->rowBytes());
        while (rows->rowsRemaining() > 0) {
            rows->getNextRow(buffer);
            // `pixelBytes` must not exceed rowBytes(), the size the buffer was made with; a
            // smaller value drops trailing bytes.
            out.emplace_back(buffer.data(), buffer.data() + pixelBytes);
        }
        return out;
    }

    // Every row of a frame's own iterator, `start` to `finish`.
    static std::vector<Bytes> iteratorRows(Tegula::ReadImageFileFrameInterface& frame)
    {
        std::vector<Bytes> out;
        std::unique_ptr<Tegula::RowIteratorInterface> rows(frame.createRowIterator());
        if (!rows)
            return out;
        rows->start();
        Tegula::DataBuffer buffer(rows->rowBytes());
        for (int i = 0; i < rows->height(); ++i) {
            rows->readRow(buffer);
            out.emplace_back(buffer.data(), buffer.data() + rows->rowBytes());
            rows->nextRow();
        }
        rows->finish();
        return out;
    }

    // Members are destroyed in reverse order, so the frame goes before the file that opened it.
    struct Opened {
        std::unique_ptr<Tegula::ReadImageFileInterface> file;
        std::unique_ptr<Tegula::ReadImageFileFrameInterface> frame;
    };
    static Opened open(const Tegula::ImageFormatCodec& codec, const std::string& path)
    {
        Opened opened;
        opened.file.reset(codec.openReader(Tegula::localFile(path)));
        // A null `frame` with a non-null `file` means the file opened but its first frame did not.
        if (opened.file)
            opened.frame.reset(opened.file->openFrame(0));
        return opened;
    }

    TempFolder folder;
    Tegula::TEGULASession* session = nullptr;
    Tegula::StandardCodecs codecs;
    int next = 0;
};

} // namespace TegulaTest
