#include "EnsembleViewer/shell/Callbacks.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Control {
    OvCallLog* log;
    void sectionLoaded() { log->write("control.sectionLoaded"); }
};

class PositionProbe : public PrevViewStartMessage::Handler {
public:
    KVTApplicationFramework::KVTAppMessage::Response* handle(PrevViewStartMessage& message) override
    {
        seen.push_back(message.position());
        return nullptr;
    }
    std::vector<std::int32_t> seen;
};

} // namespace

TEST(SiblingStandIns, KeepCallOrderAcrossObjectsAndThreads)
{
    OvCallLog log;
    RecordingPresenterFactory sheets(log, "sheets", L"com.orvane.kvt.lamina");
    std::unique_ptr<Presenter> presenter(sheets.create());
    ASSERT_NE(presenter, nullptr);
    RecordingSection first(log, "S1", L"com.orvane.kvt.lamina", 1.0);
    RecordingSection second(log, "S2", L"com.orvane.kvt.lamina", 2.0);
    RecordingDocumentEditor editor(log, "editor");
    Control control{&log};
    CMemFunCallback<Control> finished(&control, &Control::sectionLoaded);

    ASSERT_EQ(presenter->addSection(&first), S_OK);
    ASSERT_EQ(presenter->addSection(&second), S_OK);
    editor.setPresenter(presenter.get());
    KVTCore::KVTString command;
    std::int32_t index = 0;
    presenter->pendingTool(command, index);
    EXPECT_EQ(index, -1);
    second.setMarkupsVisible(true);
    SectionLoader* loader = nullptr;
    ASSERT_EQ(presenter->createSectionLoader(&second, &loader), S_OK);
    std::unique_ptr<SectionLoader> owned(loader);
    presenter->prepareLoad();
    presenter->loadPrepared();
    presenter->loadStarting();
    loader->setFinishedCallback(&finished);
    std::thread pool([&] { loader->begin(); });
    pool.join();
    presenter->switchingAway();

    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "sheets.create", "sheets.1.addSection S1", "sheets.1.addSection S2",
                               "editor.setPresenter sheets.1", "sheets.1.pendingTool", "S2.setMarkupsVisible true",
                               "sheets.1.createSectionLoader S2", "sheets.1.prepareLoad", "sheets.1.loadPrepared",
                               "sheets.1.loadStarting", "sheets.1.loader1.setFinishedCallback",
                               "sheets.1.loader1.begin", "control.sectionLoaded", "sheets.1.switchingAway"}));

    // A section key turns back into its section through its presenter only.
    EXPECT_EQ(presenter->findSection(RecordingPresenter::KeyOf(&second)), &second);
    EXPECT_EQ(presenter->findSection(0), nullptr);
}

TEST(SiblingStandIns, FailuresByNameAndPresentersAsDispatchers)
{
    OvCallLog log;
    RecordingPresenter presenter(log, "model");
    presenter.fail("prepareLoad");
    presenter.fail("createSectionLoader");
    RecordingSection section(log, "M1", L"com.orvane.kvt.corpus");
    SectionLoader* loader = reinterpret_cast<SectionLoader*>(&section);
    EXPECT_EQ(presenter.createSectionLoader(&section, &loader), E_FAIL);
    EXPECT_EQ(loader, nullptr);
    EXPECT_EQ(presenter.prepareLoad(), E_FAIL);
    EXPECT_EQ(presenter.prepareSwitch(), S_OK);
    EXPECT_EQ(log.lines().size(), 3u) << "failed calls are written too";

    RecordingPresenterFactory factory(log, "grid", L"com.orvane.kvt.Data");
    factory.fail("create");
    EXPECT_EQ(factory.create(), nullptr);

    PositionProbe probe;
    presenter.registerMessageHandler(&probe);
    presenter.historyPosition = 4;
    PrevViewStartMessage start(presenter.viewHistory()->position());
    DispatchToHandlers(start, presenter);
    EXPECT_EQ(probe.seen, std::vector<std::int32_t>{4});
    presenter.keepsHistory = false;
    EXPECT_EQ(presenter.viewHistory(), nullptr);
    presenter.unregisterMessageHandler(&probe);
}
