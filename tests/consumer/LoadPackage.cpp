// Opens and loads the package named on the command line with the installed
// libraries, and tells whether it loaded whole.

#include "kvtapp/Document.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: consumer PACKAGE\n";
        return 2;
    }
    try {
        KVTCore::KVTFile package(argv[1]);
        KVTApplicationFramework::KVTAppDocument document;
        document.open(package);
        const bool loaded = document.load();
        std::cout << (loaded ? "loaded" : "ended early") << "\n";
        return loaded ? 0 : 1;
    } catch (const KVTCore::KVTException& e) {
        std::cerr << "consumer: " << argv[1] << ": " << KVTCore::KVTStringToUTF8(KVTCore::KVTString(e.message()))
                  << "\n";
    }
    return 1;
}
