#pragma once

// A model section for the gathering benchmarks: a class whose one entity
// has 1,000 objects, each placed 20 times in the section's one content
// definition (resource "R1").

#include "tests/ui/support/ModelSection.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace KVTBench {

constexpr int Objects = 1000;
constexpr int PlacementsPerObject = 20;

inline const std::string& GatherContent()
{
    static const std::string document = [] {
        std::string text = "<kvt:Content version=\"2.5\"><Classes><Class id=\"C\"/></Classes>"
                           "<Entities><Entity id=\"E\" classRefs=\"C\"/></Entities><Objects>";
        for (int i = 0; i < Objects; ++i)
            text += "<Object id=\"o" + std::to_string(i) + "\" entityRef=\"E\"/>";
        return text + "</Objects></kvt:Content>";
    }();
    return document;
}

inline const std::string& GatherInstances()
{
    static const std::string document = [] {
        std::string body;
        for (int i = 0; i < Objects * PlacementsPerObject; ++i)
            body += "<Instance id=\"i" + std::to_string(i) + "\" renderableRef=\"o" + std::to_string(i % Objects) +
                    "\" node=\"" + std::to_string(i) + "\"/>";
        return KVTTest::InstanceDocument(body);
    }();
    return document;
}

// A fresh section with its content read, its content definition not.
inline std::unique_ptr<KVTTest::ModelSection> FreshSection()
{
    auto model = std::make_unique<KVTTest::ModelSection>(GatherContent(), KVTTest::ModelSection::Definitions{
                                                                              {"R1", GatherInstances()}});
    model->content();
    return model;
}

// The baselines of the gathers: a fresh section's read of its content
// definition alone.
inline void ReadFreshDefinitions(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<KVTTest::ModelSection> model = FreshSection();
        KVTToolkit::KVTResource* resource = model->section.findResourceByObjectID(L"R1");
        state.ResumeTiming();
        benchmark::DoNotOptimize(model->section.getContentDefinition(resource, nullptr, true));
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}

} // namespace KVTBench
