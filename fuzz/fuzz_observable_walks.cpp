// Bytes as a small model: up to the first zero byte a content document,
// after it an instance document read as two content definitions of one
// section (groups may contain themselves, instances repeat), all through a
// package held in memory. Every element is gathered every way; every gather
// ends and only the toolkit's own exceptions leave. The bytes are also a
// legacy instance's "nodes" text, whose numbers must equal a split by the C
// library's own tokenizer and number reader.

#include "EnsembleViewer/ui/observable/ObservableUtility.h"
#include "EnsembleViewer/ui/siblings/ModelObservables.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/Instance.h"
#include "kvtcore/Exception.h"
#include "tests/ui/support/ModelSection.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

using namespace ObjectFramework;
using namespace KVTToolkit;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The first token ends at a space, later ones at any of " ,\t\n".
std::vector<std::int32_t> ReferenceSplit(const KVTCore::KVTString& nodes)
{
    std::vector<std::int32_t> numbers;
    if (nodes.unitCount() == 0)
        return numbers;
    std::wstring text(static_cast<const wchar_t*>(nodes), nodes.unitCount());
    text = text.c_str();
    auto read = [&](const wchar_t* token) {
        const long long value = std::wcstoll(token, nullptr, 10);
        numbers.push_back(static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX)));
    };
    const std::size_t space = text.find(L' ');
    std::wstring first = text.substr(0, space);
    if (!first.empty())
        read(first.c_str());
    if (space == std::wstring::npos)
        return numbers;
    std::wstring rest = text.substr(space);
    wchar_t* state = nullptr;
    for (wchar_t* token = std::wcstok(rest.data(), L" ,\t\n", &state); token != nullptr;
         token = std::wcstok(nullptr, L" ,\t\n", &state))
        read(token);
    return numbers;
}

struct Names : ObservableNameSink {
    std::size_t count = 0;
    void add(const KVTCore::KVTString&) override { ++count; }
};

template <class Call>
void Quietly(Call&& call)
{
    try {
        call();
    } catch (const KVTCore::KVTException&) {
    }
}

void Gather(ObservableUtility& utility, Observable* observable, OvObservableRegistry& registry, KVTSection* section)
{
    Quietly([&] {
        InstanceCollector instances;
        utility.gatherInstances(observable, instances, section);
        instances.unique();
        for (KVTInstance* instance : instances)
            check(instance != nullptr);
    });
    Quietly([&] {
        RenderableCollector renderables;
        utility.gatherRenderables(observable, renderables);
    });
    Quietly([&] {
        GraphicsCollector graphics;
        utility.gatherGraphics(observable, registry, graphics, section);
        ResourceIDCollector ids;
        utility.gatherResourceIDs(observable, registry, ids, section);
        check(ids.size() <= graphics.size() || dynamic_cast<ObservableGraphics*>(observable) != nullptr);
        GraphicsIDCollector nodes;
        utility.gatherGraphicsIDs(observable, nodes, section);
    });
    Quietly([&] {
        PropertiesCollector properties;
        utility.gatherProperties(observable, properties);
        Names names;
        utility.findName(observable, &names);
        check(names.count <= 1);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = bytes.find('\0');
    const std::string content = bytes.substr(0, zero);
    const std::string instances = zero == std::string::npos ? std::string() : bytes.substr(zero + 1);
    ObservableUtility utility;

    try {
        KVTTest::ModelSection model(content, {{"R1", instances}, {"R2", instances}});
        std::vector<KVTContentElement*> elements;
        Quietly([&] {
            KVTContent& c = model.content();
            auto take = [&](KVTContentElement* element) {
                if (elements.size() < 64)
                    elements.push_back(element);
            };
            KVTForEachValue(c.groups(), take);
            KVTForEachValue(c.classes(), take);
            KVTForEachValue(c.features(), take);
            KVTForEachValue(c.entities(), take);
            KVTForEachValue(c.objects(), take);
        });
        // A registry of one graphics wrapper for each instance gathered from
        // the first element, as a presenter would keep.
        OvObservableRegistry registry;
        std::vector<std::unique_ptr<ObservableInstance>> shown;
        for (KVTContentElement* element : elements) {
            ObservableContentElement observable(&model.manager, element);
            if (shown.empty())
                Quietly([&] {
                    InstanceCollector found;
                    utility.gatherInstances(&observable, found, &model.section);
                    for (KVTInstance* instance : found) {
                        shown.push_back(std::make_unique<ObservableInstance>(instance, 0, L"G"));
                        registry.add(shown.back().get());
                    }
                });
            Gather(utility, &observable, registry, &model.section);
            // Two gathers of the same element give the same instances.
            Quietly([&] {
                InstanceCollector once, again;
                utility.gatherInstances(&observable, once, &model.section);
                utility.gatherInstances(&observable, again, &model.section);
                check(once.values() == again.values());
            });
        }
        for (auto& instance : shown)
            Gather(utility, instance.get(), registry, &model.section);
    } catch (const KVTCore::KVTException&) {
    }

    // The bytes as a "nodes" text, up to their first zero byte.
    std::string text = content;
    Quietly([&] {
        const char* attributes[] = {"id", "d", "nodes", text.c_str(), nullptr};
        KVTDefinedObjectInstance defined;
        defined.parseAttributeList(attributes);
        ObservableLegacyInstance legacy(&defined, L"G");
        GraphicsIDCollector nodes;
        utility.gatherGraphicsIDs(&legacy, nodes, nullptr);
        check(nodes.values() == ReferenceSplit(defined.getNodes()));
    });
    return 0;
}
