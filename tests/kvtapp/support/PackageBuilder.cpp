/*
 * Builds test packages in memory and writes them out as archive files, whole or deliberately
 * broken. The chained setters only store their arguments; entries() later turns that state into a
 * list of archive entries, with manifest() rendering the table of contents and Descriptor() a
 * section's own document. write() packs the list behind the header bytes and then shortens the
 * file if the chosen damage asks for it. Because rendering comes last, a password or damage set
 * after the sections still applies to them.
 */
#include "tests/kvtapp/support/PackageBuilder.h"

#include "kvt/package/InterfaceIds.h"
#include "kvtcore/String.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace KVTTest {

namespace {

// Texts in attribute values are the builder's own names: no escaping needed
// beyond what these hold.
std::string ResourceElement(const PackageResource& r, bool withProperties = false)
{
    std::string element = "<" + r.element + " role='" + r.role + "' mime='" + r.mime + "' href='" + r.href + "'";
    if (!r.objectId.empty())
        element += " objectId='" + r.objectId + "'";
    if (!r.contentIds.empty())
        element += " contentIds='" + r.contentIds + "'";
    if (withProperties && !r.properties.empty())
        return element + "><Properties>" + r.properties + "</Properties></" + r.element + ">";
    return element + "/>";
}

// Presents the descriptor as a resource so that the manifest can list it through ResourceElement
// like the others.
PackageResource DescriptorResource(const PackageSection& s)
{
    PackageResource d;
    d.href = PackageBuilder::DescriptorHref(s);
    d.role = "descriptor";
    d.mime = "text/xml";
    d.method = s.descriptorMethod;
    return d;
}

} // namespace

PackageBuilder& PackageBuilder::version(unsigned major, unsigned minor)
{
    char text[16];
    // The remainder keeps both numbers at two digits, so the text is exactly 12 characters and
    // fits the buffer with its terminator: 6 and 1 give "(KVT V06.01)", and a major of 106 would
    // also print as 06.
    std::snprintf(text, sizeof text, "(KVT V%02u.%02u)", major % 100, minor % 100);
    _header = text;
    return *this;
}

PackageBuilder& PackageBuilder::header(const std::string& bytes)
{
    _header = bytes;
    return *this;
}

// The information sits in the entry's name, interface id plus suffix; entries() gives it no bytes.
// An empty _typeInfo means no such entry.
PackageBuilder& PackageBuilder::typeInfo(const wchar_t* interfaceId)
{
    KVTCore::KVTString name(interfaceId);
    name.append(KVTToolkit::KVTTypeInfoSuffix);
    _typeInfo = KVTCore::KVTStringToUTF8(name);
    return *this;
}

PackageBuilder& PackageBuilder::password(const std::string& password)
{
    _password = password;
    return *this;
}

PackageBuilder& PackageBuilder::section(PackageSection section)
{
    _sections.push_back(std::move(section));
    return *this;
}

PackageBuilder& PackageBuilder::section(const std::string& name, const std::string& type,
                                        std::vector<PackageResource> resources)
{
    PackageSection s;
    s.name = name;
    s.type = type;
    s.title = name;
    s.resources = std::move(resources);
    return section(std::move(s));
}

PackageBuilder& PackageBuilder::content(const std::string& id)
{
    _contents.push_back(id);
    return *this;
}

// The document is looked up by id when entries() runs. A second call with the same id replaces the
// document but lists the id again, so both entries then carry the later text.
PackageBuilder& PackageBuilder::content(const std::string& id, const std::string& document)
{
    _contentDocuments[id] = document;
    return content(id);
}

PackageBuilder& PackageBuilder::entry(const Entry& entry)
{
    _extra.push_back(entry);
    return *this;
}

PackageBuilder& PackageBuilder::damage(PackageDamage damage)
{
    _damage = damage;
    return *this;
}

std::string PackageBuilder::DescriptorHref(const PackageSection& section)
{
    return section.name + "\\descriptor.xml";
}

// Empty data means the default text, for example "the bytes of a.bin" for the href a.bin, so an
// entry of zero bytes has to be added with entry() instead.
std::string PackageBuilder::Data(const PackageResource& resource)
{
    return resource.data.empty() ? "the bytes of " + resource.href : resource.data;
}

std::string PackageBuilder::Descriptor(const PackageSection& section)
{
    // The properties, then the resources.
    std::string body = section.properties.empty() ? "" : "<Properties>" + section.properties + "</Properties>";
    body += "<Resources>";
    // Resources with stored set to false are listed here as well; only entries() looks at that
    // flag.
    for (const PackageResource& r : section.resources)
        body += ResourceElement(r, true);
    body += "</Resources>";
    const std::string& type = section.type;
    // As the writer does: a global section's descriptor names it by its
    // name, the others by their title (an untitled one by its name).
    const bool global = type == LaminaGlobalType || type == CorpusGlobalType;
    const std::string& named = global || section.title.empty() ? section.name : section.title;
    const std::string common = " version='1' name='" + named + "'";
    if (type == LaminaType)
        return "<lamina:Page xmlns:lamina='KVT-Lamina:6.0'" + common +
               " plotOrder='" + section.plotOrder + "'><Paper width='297' height='210' units='mm'/>" + body +
               "</lamina:Page>";
    if (type == CorpusType)
        return "<corpus:Space xmlns:corpus='KVT-Corpus:6.0'" + common + " plotOrder='" + section.plotOrder + "'>" +
               "<Units type='mm'/>" + body + "</corpus:Space>";
    if (type == DataType)
        return "<Data:Section xmlns:Data='KVT-Data:6.0'" + common + " plotOrder='" + section.plotOrder + "'>" + body +
               "</Data:Section>";
    if (global)
        return "<Global" + common + ">" + body + "<Bookmark name='" + section.name +
               "'/></Global>";
    return "<Section" + common + ">" + body + "</Section>";
}

// Gives the intact text whatever _damage says; cutting or dropping it is left to entries().
std::string PackageBuilder::manifest() const
{
    std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n"
                       "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' "
                       "objectId='builtManifest'>"
                       "<kvt:Interfaces><kvt:Interface name='lamina' objectId='" +
                       KVTCore::KVTStringToUTF8(KVTCore::KVTString(KVTToolkit::KVTLaminaInterfaceId)) +
                       "'/></kvt:Interfaces>"
                       "<kvt:Properties><kvt:Property name='builder' value='tests'/></kvt:Properties>";
    if (!_contents.empty()) {
        text += "<kvt:Contents>";
        for (const std::string& id : _contents)
            text += "<kvt:Content href='" + id + ".content.xml' contentId='" + id + "'/>";
        text += "</kvt:Contents>";
    }
    text += "<kvt:Sections>";
    for (const PackageSection& s : _sections) {
        text += "<kvt:Section name='" + s.name + "' type='" + s.type + "' title='" + s.title +
                "'><kvt:Toc>";
        if (s.descriptor)
            text += ResourceElement(DescriptorResource(s));
        for (const PackageResource& r : s.resources)
            text += ResourceElement(r);
        text += "</kvt:Toc></kvt:Section>";
    }
    return text + "</kvt:Sections></kvt:Manifest>\n";
}

std::vector<Entry> PackageBuilder::entries() const
{
    std::vector<Entry> out;
    if (!_typeInfo.empty())
        out.emplace_back(_typeInfo, "", 0, _password);
    if (_damage != PackageDamage::NoManifest) {
        std::string text = manifest();
        // The cut happens before packing, so the archive stays intact and only the XML inside the
        // entry is incomplete.
        if (_damage == PackageDamage::CutManifest)
            text = text.substr(0, text.size() / 2);
        out.emplace_back("manifest.xml", text, 8, _password);
    }
    for (const std::string& id : _contents) {
        // Without a document of its own, a content gets one class derived from its id: c1 yields
        // the class id c1Class with the name c1.
        auto own = _contentDocuments.find(id);
        out.emplace_back(id + ".content.xml",
                         own != _contentDocuments.end()
                             ? own->second
                             : "<kvt:Content xmlns:kvt='KVT-Content:6.0' version='6.0'><Classes>"
                               "<Class id='" + id + "Class' name='" + id + "'/></Classes></kvt:Content>",
                         8, _password);
    }
    for (const PackageSection& s : _sections) {
        if (s.descriptor)
            out.emplace_back(DescriptorHref(s), Descriptor(s), s.descriptorMethod, _password);
        for (const PackageResource& r : s.resources)
            if (r.stored)
                out.emplace_back(r.href, Data(r), r.method, _password);
    }
    // Copied as given, after the rest: these keep their own method and password and do not pick up
    // _password.
    for (const Entry& e : _extra)
        out.push_back(e);
    return out;
}

// Renders the whole list anew and returns the first entry of that name, before compression and
// encryption. A result of "" can also mean an entry that exists with no bytes, such as the type
// information.
std::string PackageBuilder::data(const std::string& href) const
{
    for (const Entry& e : entries())
        if (e.name == href)
            return e.data;
    return "";
}

void PackageBuilder::write(const std::string& path) const
{
    WriteArchive(path, _header, entries());
    // The archive is first written complete and then rewritten shorter, since these two damages
    // concern the file's bytes and not its entries.
    if (_damage == PackageDamage::CutArchive || _damage == PackageDamage::MissingDirectory) {
        std::string bytes = ReadFile(path);
        // A file of 1000 bytes keeps 500 when cut, or 978 without its end record. The size check
        // stops the unsigned subtraction from wrapping on a file shorter than 22 bytes, which
        // becomes empty.
        std::size_t keep = _damage == PackageDamage::CutArchive ? bytes.size() / 2
                           : bytes.size() > 22                  ? bytes.size() - 22
                                                                : 0;
        WriteFile(path, bytes.substr(0, keep));
    }
}

} // namespace KVTTest
