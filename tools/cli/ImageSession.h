#pragma once

#include "EnsembleViewer/shell/ImagingLock.h"
#include "tegula/Exception.h"
#include "tegula/Session.h"
#include "tegula/Warnings.h"
#include "tegula/codecs/StandardCodecs.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace EnsembleCli {

// While it lives the imaging library's warnings go to the stream, one line
// each.
class ImageWarnings {
public:
    explicit ImageWarnings(std::ostream& err) : _err(err) { Tegula::setWarningSink(&ImageWarnings::write, this); }
    ~ImageWarnings() { Tegula::resetWarningSink(); }
    ImageWarnings(const ImageWarnings&) = delete;
    ImageWarnings& operator=(const ImageWarnings&) = delete;

private:
    static void write(const char* text, void* self)
    {
        static_cast<ImageWarnings*>(self)->_err << "ensemble: warning: " << text << "\n";
    }
    std::ostream& _err;
};

// A session for one command, on a page file of its own, ended on every path;
// the process's imaging lock is held from first to last.
class ImageSession {
public:
    ImageSession() : _hold(OvImagingLock())
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/IMGXXXXXX";
        const int descriptor = mkstemp(pattern.data());
        if (descriptor >= 0) {
            ::close(descriptor);
            _pageFile = pattern;
        }
        Tegula::TEGULASession* session = nullptr;
        try {
            session = Tegula::getOrCreateSession(Tegula::localFile(_pageFile), 0);
        } catch (Tegula::TEGULAException* e) {
            // No paging file: the session was not made.
            const std::string message = Tegula::toUtf8(e->message());
            delete e;
            if (!_pageFile.empty())
                std::remove(_pageFile.c_str());
            throw std::runtime_error("cannot start the imaging session: " + message);
        }
        if (!session)
            throw std::runtime_error("cannot start the imaging session");
        session->setMemoryLimit(0);
        codecs.registerWith(*session);
    }
    ~ImageSession()
    {
        Tegula::destroySession();
        if (!_pageFile.empty())
            std::remove(_pageFile.c_str());
    }
    ImageSession(const ImageSession&) = delete;
    ImageSession& operator=(const ImageSession&) = delete;

    Tegula::StandardCodecs codecs;

private:
    std::unique_lock<std::mutex> _hold;
    std::string _pageFile;
};

} // namespace EnsembleCli
