/*
 * Loads the ENU and DEU resource modules from disk and checks what they carry against the tables
 * in OvRes. A language code becomes a parsed module through shipped; has then looks up one kind
 * and number, while numbers flattens a whole module into a set so that two languages compare in
 * one assertion. The first test walks the tables for both languages and then sets the languages
 * against each other. The second pins the keys and commands of the English accelerator tables.
 */
#include "EnsembleViewer/shell/ModuleResources.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

using namespace KVTPlatform;

namespace {

// A failed load is recorded here with its path and comes back as a null pointer, so callers assert
// the result before they dereference it.
std::shared_ptr<const ResourceModule> shipped(const char* code)
{
    const std::string path = std::string(OV_MODULE_FOLDER) + "/" + code + "/EnsembleViewerRes.dll";
    HMODULE module = LoadLibraryW(WidePath(path).c_str());
    EXPECT_NE(module, nullptr) << path;
    return module != nullptr ? ResourcesOf(module) : nullptr;
}

bool has(const ResourceModule& m, OvRes::Kind kind, std::uint16_t id)
{
    // Without a default label, a compiler that warns about unhandled enumerators can point at a
    // kind added later; a value outside the list ends at the false below.
    switch (kind) {
    case OvRes::Kind::String: return m.strings.count(id) != 0;
    case OvRes::Kind::Dialog: return m.dialogs.count(id) != 0;
    case OvRes::Kind::InitialData: return m.initData.count(id) != 0;
    case OvRes::Kind::Accelerators: return m.accelerators.count(id) != 0;
    case OvRes::Kind::Menu: return m.menus.count(id) != 0;
    case OvRes::Kind::Icon: return m.icons.count(id) != 0;
    case OvRes::Kind::Bitmap: return m.bitmaps.count(id) != 0;
    }
    return false;
}

// Every number of each kind the module carries.
std::set<std::pair<int, int>> numbers(const ResourceModule& m)
{
    // The first number of a pair tags the kind, 0 for strings up to 6 for bitmaps, so that string
    // 5 and dialog 5 stay two entries. Contents are not compared.
    std::set<std::pair<int, int>> out;
    for (const auto& [id, v] : m.strings)
        out.emplace(0, id);
    for (const auto& [id, v] : m.dialogs)
        out.emplace(1, id);
    for (const auto& [id, v] : m.initData)
        out.emplace(2, id);
    for (const auto& [id, v] : m.accelerators)
        out.emplace(3, id);
    for (const auto& [id, v] : m.menus)
        out.emplace(4, id);
    for (const auto& [id, v] : m.icons)
        out.emplace(5, id);
    for (const auto& [id, v] : m.bitmaps)
        out.emplace(6, id);
    return out;
}

TEST(ModuleResources, BothShippedModulesCarryTheHeadersNumbers)
{
    for (const char* code : {"ENU", "DEU"}) {
        auto module = shipped(code);
        ASSERT_TRUE(module) << code;
        for (const OvRes::Resource& r : OvRes::Resources) {
            if (r.shipped) {
                EXPECT_TRUE(has(*module, r.kind, r.id)) << code << " lacks " << static_cast<int>(r.kind) << " " << r.id;
            }
        }
        for (const OvRes::PaneControl& c : OvRes::PaneControls) {
            const auto& controls = module->dialogs.at(c.dialog).controls;
            // Number and class name must match on the same control; the right number on a control
            // of another class does not count.
            bool found = false;
            for (const DialogControl& control : controls)
                found = found || (control.id == c.control && control.className == c.className);
            EXPECT_TRUE(found) << code << " dialog " << c.dialog << " control " << c.control;
        }
        const auto& menu = module->menus.at(OvRes::MenuHistory);
        // The sizes are asserted, not expected, because the indexing below needs these elements to
        // exist.
        ASSERT_EQ(menu.size(), 1u);
        ASSERT_EQ(menu[0].entries.size(), 2u);
        EXPECT_EQ(menu[0].entries[0].id, OvRes::CmdCopy);
        EXPECT_EQ(menu[0].entries[1].id, OvRes::CmdSelectAll);
        EXPECT_EQ(module->strings.at(OvRes::StrInches), L"in"); // the processor's inch word
    }
    // The translation carries every resource of the English module.
    auto english = shipped("ENU");
    auto german = shipped("DEU");
    ASSERT_TRUE(english && german);
    EXPECT_EQ(numbers(*english), numbers(*german));
    EXPECT_EQ(english->accelerators.at(OvRes::AccPanes), german->accelerators.at(OvRes::AccPanes));
}

TEST(ModuleResources, ThePanesKeys)
{
    auto module = shipped("ENU");
    ASSERT_TRUE(module);
    std::set<std::pair<int, int>> keys; // (key with modifiers, command)
    // The key sits in the low 16 bits and the modifiers above them: Ctrl+A gives 0x41 | 8 << 16 =
    // 0x80041. FVIRTKEY is masked out, so the expected table need not repeat it.
    for (const Accelerator& a : module->accelerators.at(OvRes::AccPanes))
        keys.emplace(a.key | (a.flags & ~FVIRTKEY) << 16, a.command);
    const std::set<std::pair<int, int>> expected = {
        {0x28, 172}, {0x23, 173}, {0x24, 174}, {0x25, 175}, {0x22, 176}, {0x21, 177}, {0x20, 178},
        {0x27, 179}, {'A' | FCONTROL << 16, 180}, {0x0D, 183}, {0x26, 184}, {'C' | FCONTROL << 16, 170},
        {0x20 | FSHIFT << 16, 608}, {0x0D | FSHIFT << 16, 609}};
    EXPECT_EQ(keys, expected);
    std::set<int> control;
    for (const Accelerator& a : module->accelerators.at(OvRes::AccControl))
        control.insert(a.command);
    EXPECT_EQ(control, (std::set<int>{127, 901, 902}));
}

} // namespace
