#pragma once

// A model section held in memory: one content document "c" and any number
// of "content definition" resources, each an instance document under its
// own object id, read through the section's descriptor as a package would.

#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/kvt/support/MemoryPackage.h"

#include <string>
#include <utility>
#include <vector>

namespace KVTTest {

// Classes, entities, features, objects and two groups that contain each
// other; O1 realises F and has a property.
inline const std::string ModelContent =
    "<kvt:Content version=\"2.5\"><Classes><Class id=\"C\"/></Classes>"
    "<Features><Feature id=\"F\" classRefs=\"C\"/></Features>"
    "<Entities><Entity id=\"E\" classRefs=\"C\"/><Entity id=\"E2\"/></Entities>"
    "<Objects><Object id=\"O1\" entityRef=\"E\" featureRefs=\"F\">"
    "<Property name=\"mass\" value=\"3\" category=\"c\"/></Object>"
    "<Object id=\"O2\" entityRef=\"E\"/><Object id=\"O3\" entityRef=\"E2\"/></Objects>"
    "<Groups><Group id=\"G\" contentElementRefs=\"O3 G2\"/><Group id=\"G2\" contentElementRefs=\"O1 G\"/>"
    "</Groups></kvt:Content>";

inline std::string InstanceDocument(const std::string& body)
{
    return "<SectionContent><Instances>" + body + "</Instances></SectionContent>";
}

// Two content definitions of that content: R1 places F, O1, O2 and O3 at
// nodes 10 to 13, R2 places O1 at node 21.
inline const std::vector<std::pair<std::string, std::string>> ModelDefinitions = {
    {"R1", InstanceDocument("<Instance id=\"iF1\" renderableRef=\"F\" node=\"10\"/>"
                            "<Instance id=\"iO1\" renderableRef=\"O1\" node=\"11\"/>"
                            "<Instance id=\"iO2\" renderableRef=\"O2\" node=\"12\"/>"
                            "<Instance id=\"iO3\" renderableRef=\"O3\" node=\"13\"/>")},
    {"R2", InstanceDocument("<Instance id=\"jO1\" renderableRef=\"O1\" node=\"21\"/>")},
};

struct ModelSection {
    using Definitions = std::vector<std::pair<std::string, std::string>>;

    MemoryPackage package;
    KVTToolkit::KVTContentManager manager{&package};
    KVTToolkit::KVTCorpusSection section{L"m", L"", &package};

    // definitions: (resource object id, instance document).
    ModelSection(const std::string& content, const Definitions& definitions)
    {
        package.entries["c.content.xml"] = content;
        std::string resources;
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            const std::string href = "m/sc" + std::to_string(i) + ".xml";
            package.entries[href] = definitions[i].second;
            resources += "<ContentResource role=\"content definition\" href=\"" + href + "\" objectId=\"" +
                         definitions[i].first + "\" contentIds=\"c\"/>";
        }
        manager.addContent(L"c", &package);
        section.setContentManager(&manager);
        const std::string descriptor =
            "<Space version=\"1\" name=\"m\"><Resources>" + resources + "</Resources></Space>";
        auto* resource = new KVTToolkit::KVTResource(L"", L"descriptor", L"text/xml", L"m/desc.xml");
        resource->setInputStream(new KVTCore::KVTBufferInputStream(descriptor.data(), descriptor.size()), 0);
        section.addResource(resource, true, true, true, nullptr);
        section.readDescriptor(nullptr);
    }

    KVTToolkit::KVTContent& content()
    {
        KVTToolkit::KVTContent* c = manager.getContent(L"c");
        if (!c->loaded())
            c->load(nullptr, 0xFFF);
        return *c;
    }
    KVTToolkit::KVTContentElement* element(const wchar_t* id) { return content().findElement(id); }
};

} // namespace KVTTest
