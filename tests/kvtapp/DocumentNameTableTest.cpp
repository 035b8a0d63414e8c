/*
 * Applies the same random edits to a document and to a plain model of it, then compares their name
 * lookups after each step. The model predicts a lookup from two things: the section pointers in
 * document order, and the name each section had when it was added. An edit has to reach both sides
 * within one step, or every later comparison is meaningless.
 */
#include "kvtapp/Document.h"
#include "kvtapp/Section.h"
#include "kvt/package/Section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;

namespace {

// So few names make duplicates frequent. The picks of 5 and the lookup loop repeat the pool's size
// as a literal, so a new entry needs those changed too.
const wchar_t* const Pool[] = {L"a", L"b", L"c", L"", L"t_a"};

std::wstring W(const KVTString& s)
{
    const wchar_t* p = s;
    return p ? std::wstring(p) : std::wstring();
}

KVTToolkit::KVTSection* Toolkit(const wchar_t* name)
{
    return new KVTToolkit::KVTSection(KVTString(L"t"), KVTString(name), KVTString(), nullptr);
}

// Document order and the names the sections had when entered.
struct Model {
    std::vector<KVTAppSection*> order;
    // Rebinding or renaming a section leaves its record here untouched, so the recorded name can
    // differ from current().
    std::multimap<std::wstring, KVTAppSection*> entered;
    std::wstring current(KVTAppSection* s) const
    {
        auto* t = s->toolkitSection();
        // This value is not in the pool, so a section without a toolkit section matches none of
        // the names looked up.
        return t ? W(t->name()) : std::wstring(L"\x1");
    }
    // The one entered under the name while it still answers to it, else the
    // first in document order with the name.
    KVTAppSection* expected(const std::wstring& name) const
    {
        auto [lo, hi] = entered.equal_range(name);
        // Example: z, added as "a", wins over an earlier x that was added as "b" and renamed to
        // "a", because "a" has a single record. With two records under "a", document order
        // decides.
        if (std::distance(lo, hi) == 1 && current(lo->second) == name)
            return lo->second;
        for (KVTAppSection* s : order)
            if (current(s) == name)
                return s;
        return nullptr;
    }
    void erase(KVTAppSection* s)
    {
        order.erase(std::find(order.begin(), order.end(), s));
        for (auto it = entered.begin(); it != entered.end(); ++it)
            if (it->second == s) {
                // A section has at most one record, and the loop must stop here because erasing
                // invalidates the iterator.
                entered.erase(it);
                break;
            }
    }
};

} // namespace

// Adds anywhere, removals, rebinding, renames and moves in random order:
// after every step each name finds what the document's contract says, and
// never a section the document no longer holds.
TEST(DocumentNameTable, RandomSequencesFindWhatTheContractSays)
{
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        // n must not be zero, since n - 1 would wrap. The empty-model check below forces an add
        // before anything is picked from the section list.
        auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        KVTAppDocument document;
        Model model;
        std::string trace;
        for (int step = 0; step < 300; ++step) {
            // Values 0 to 3 add, 4 to 6 remove, 7 rebinds, 8 renames and 9 moves.
            const std::size_t op = pick(10);
            if (model.order.empty() || op < 4) {
                const wchar_t* name = Pool[pick(5)];
                auto* s = new KVTAppSection(KVTString(L"t"));
                s->bind(Toolkit(name));
                KVTAppSection* ref = nullptr;
                bool after = pick(2) == 0;
                auto at = model.order.end();
                if (!model.order.empty() && pick(2) == 0) {
                    std::size_t r = pick(model.order.size());
                    ref = model.order[r];
                    // With r = 2, "after" inserts at index 3 and "before" at index 2.
                    at = model.order.begin() + static_cast<std::ptrdiff_t>(r + (after ? 1 : 0));
                } else if (!after) {
                    at = model.order.begin();
                }
                document.addSection(s, true, ref, after);
                model.order.insert(at, s);
                model.entered.emplace(name, s);
                trace += "A";
            } else if (op < 7) {
                KVTAppSection* s = model.order[pick(model.order.size())];
                model.erase(s);
                ASSERT_EQ(document.removeSection(s, true), nullptr);
                trace += "R";
            } else if (op < 8) {
                KVTAppSection* s = model.order[pick(model.order.size())];
                s->bind(pick(6) == 0 ? nullptr : Toolkit(Pool[pick(5)]));
                trace += "B";
            } else if (op < 9) {
                KVTAppSection* s = model.order[pick(model.order.size())];
                if (s->toolkitSection())
                    s->toolkitSection()->rename(KVTString(L"a"));
                trace += "N";
            } else {
                // Taken out and put back at the end.
                KVTAppSection* s = model.order[pick(model.order.size())];
                model.erase(s);
                ASSERT_EQ(document.removeSection(s, false), s);
                document.addSection(s, true, nullptr, true);
                model.order.push_back(s);
                // Putting a section back records its present name: one added as "b" and since
                // renamed to "a" is now entered under "a".
                if (s->toolkitSection())
                    model.entered.emplace(W(s->toolkitSection()->name()), s);
                trace += "M";
            }
            std::set<KVTAppSection*> in(model.order.begin(), model.order.end());
            for (int n = 0; n < 5; ++n) {
                const wchar_t* name = Pool[n];
                KVTAppSection* found = document.findSectionNamed(KVTString(name));
                ASSERT_TRUE(found == nullptr || in.count(found)) << "seed " << seed << " " << trace;
                ASSERT_EQ(found, model.expected(name)) << "seed " << seed << " step " << step << " name " << n << " " << trace;
            }
        }
    }
}
