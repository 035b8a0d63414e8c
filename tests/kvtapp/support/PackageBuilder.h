#pragma once

#include "tests/kvt/support/PackageFixture.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KVTTest {

// Section types of the built-in kinds, and one no factory knows.
inline const std::string LaminaType = "com.orvane.kvt.lamina";
inline const std::string CorpusType = "com.orvane.kvt.corpus";
inline const std::string DataType = "com.orvane.kvt.Data";
inline const std::string LaminaGlobalType = "com.orvane.kvt.laminaGlobal";
inline const std::string CorpusGlobalType = "com.orvane.kvt.corpusGlobal";
inline const std::string PlainType = "com.example.plain";

// One resource of a section: listed in the manifest's table of contents and
// the section's descriptor, and stored as its own archive entry.
struct PackageResource {
    std::string href;
    std::string role = "preview";
    std::string data = ""; // empty: a text naming the href
    int method = 8;        // 0 stored, 8 deflated
    std::string mime = "application/octet-stream";
    bool stored = true;    // false: listed, but no archive entry
    // The element that lists it ("ContentResource" for a content
    // definition), its object id and the contents it refers to.
    std::string element = "Resource";
    std::string objectId = "";
    std::string contentIds = "";
    // Its "Property" elements, in the descriptor's listing.
    std::string properties = "";
};

struct PackageSection {
    std::string name;
    std::string type = LaminaType;
    std::string title;
    // "<name>\descriptor.xml", in the kind's descriptor form.
    bool descriptor = true;
    int descriptorMethod = 8;
    std::vector<PackageResource> resources;
    // The descriptor's plot order of a sheet, a model or a data section.
    std::string plotOrder = "1";
    // Its "Property" elements, written as the descriptor's "Properties".
    std::string properties = "";
};

// The ways a package can be broken on purpose.
enum class PackageDamage {
    None,
    NoManifest,           // no "manifest.xml" entry
    CutManifest,          // the manifest's XML ends in the middle
    CutArchive,           // the file ends in the middle of its entries
    MissingDirectory,     // the file lost its last 22 bytes, the archive's end record
};

// Writes test packages through the toolkit's zip writer: header, optional
// type information, manifest with global and ordinary sections and contents,
// descriptors of every kind, stored and deflated entries, one password for
// every entry, and broken variants. Sections keep the order given; the
// manifest reader puts the global kinds in its global list.
class PackageBuilder {
public:
    // "(KVT V06.00)".
    PackageBuilder& version(unsigned major, unsigned minor);
    // Any 12 header bytes, or none for a bare archive.
    PackageBuilder& header(const std::string& bytes);
    // The type-information entry of a document interface id (read from
    // 6.01 on).
    PackageBuilder& typeInfo(const wchar_t* interfaceId);
    PackageBuilder& password(const std::string& password);
    PackageBuilder& section(PackageSection section);
    PackageBuilder& section(const std::string& name, const std::string& type,
                            std::vector<PackageResource> resources = {});
    // A content "<id>.content.xml", listed in the manifest.
    PackageBuilder& content(const std::string& id);
    // The same with a document of its own.
    PackageBuilder& content(const std::string& id, const std::string& document);
    // An archive entry of its own, listed nowhere.
    PackageBuilder& entry(const Entry& entry);
    PackageBuilder& damage(PackageDamage damage);

    const std::string& headerBytes() const { return _header; }
    std::string manifest() const;
    std::vector<Entry> entries() const;
    // The bytes of the entry href as written ("" when there is none).
    std::string data(const std::string& href) const;
    void write(const std::string& path) const;

    // The descriptor document of a section.
    static std::string Descriptor(const PackageSection& section);
    static std::string DescriptorHref(const PackageSection& section);
    static std::string Data(const PackageResource& resource);

private:
    std::string _header = "(KVT V06.00)";
    std::string _typeInfo;
    std::string _password;
    std::vector<PackageSection> _sections;
    std::vector<std::string> _contents;
    std::map<std::string, std::string> _contentDocuments;
    std::vector<Entry> _extra;
    PackageDamage _damage = PackageDamage::None;
};

} // namespace KVTTest
