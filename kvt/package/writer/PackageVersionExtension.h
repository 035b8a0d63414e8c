#pragma once

#include "kvtcore/String.h"

#include <cstdint>

namespace KVTToolkit {

class KVTGlobalSection;
class KVTInterface;
class KVTPackageFileDescriptor;
class KVTPackageWriter;
class KVTSection;
class KVTXMLSerializer;

// Tells a package writer which package version to write and acts at fixed
// points of the writing. The writer owns it.
class KVTPackageVersionExtension {
public:
    virtual ~KVTPackageVersionExtension() = default;
    virtual std::uint16_t majorVersion() = 0;
    virtual std::uint16_t minorVersion() = 0;
    // False keeps the section out of the package.
    virtual bool acceptSection(KVTSection* section, KVTInterface* interface) = 0;
    virtual bool acceptGlobalSection(KVTGlobalSection* section) = 0;
    // False stops the write before anything is created.
    virtual bool prewrite(const KVTCore::KVTString& sourceProductVendor,
                          const KVTCore::KVTString& sourceProductName,
                          const KVTCore::KVTString& sourceProductVersion,
                          const KVTCore::KVTString& kvtProductVendor,
                          const KVTCore::KVTString& kvtProductVersion, int zipMode) = 0;
    // Just before "manifest.xml" is opened.
    virtual void prewriteManifest(KVTPackageWriter& writer, KVTPackageFileDescriptor& descriptor,
                                  KVTXMLSerializer& serializer,
                                  const KVTCore::KVTString& password) = 0;
    // Just after "manifest.xml" is complete.
    virtual void postwriteManifest(KVTPackageWriter& writer, KVTPackageFileDescriptor& descriptor,
                                   KVTXMLSerializer& serializer,
                                   const KVTCore::KVTString& password) = 0;
    // After the last section, before the archive is closed.
    virtual void postwrite(KVTPackageWriter& writer, KVTPackageFileDescriptor& descriptor,
                           KVTXMLSerializer& serializer, const KVTCore::KVTString& password) = 0;
};

// The hooks of an older version that changes nothing but the header: every
// section is taken and nothing is added.
class KVTPackageVersionPlainExtension : public KVTPackageVersionExtension {
public:
    bool acceptSection(KVTSection*, KVTInterface*) override { return true; }
    bool acceptGlobalSection(KVTGlobalSection*) override { return true; }
    bool prewrite(const KVTCore::KVTString&, const KVTCore::KVTString&, const KVTCore::KVTString&,
                  const KVTCore::KVTString&, const KVTCore::KVTString&, int) override
    {
        return true;
    }
    void prewriteManifest(KVTPackageWriter&, KVTPackageFileDescriptor&, KVTXMLSerializer&,
                          const KVTCore::KVTString&) override
    {
    }
    void postwriteManifest(KVTPackageWriter&, KVTPackageFileDescriptor&, KVTXMLSerializer&,
                           const KVTCore::KVTString&) override
    {
    }
    void postwrite(KVTPackageWriter&, KVTPackageFileDescriptor&, KVTXMLSerializer&,
                   const KVTCore::KVTString&) override
    {
    }
};

// Writes the empty ".TYPEINFO" entry named by the document type; the
// versions from 6.01 on name their document type that way.
void KVTWriteTypeInfoEntry(KVTPackageFileDescriptor& descriptor,
                           const KVTCore::KVTString& documentType,
                           const KVTCore::KVTString& password, const char* function,
                           const wchar_t* sourceUnit);

} // namespace KVTToolkit
