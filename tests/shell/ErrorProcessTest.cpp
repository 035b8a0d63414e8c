/*
 * Checks how ErrorProcess collects errors and warnings and passes them to a callback on Display.
 * Shown turns each callback into one line of text, so order and content are compared together, and
 * it can throw to break off a showing. The tests pin down that an error hides the warnings, that a
 * completed Display empties the collector and that a throwing callback leaves the warnings in it.
 */
#include "EnsembleViewer/shell/errors/ErrorProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Shown : public ErrorDisplayCallback {
public:
    void DisplayError(const wchar_t* message, const wchar_t* detail) override
    {
        lines.push_back(L"error " + std::wstring(message) + L" [" + detail + L"]");
    }
    void DisplayWarning(const wchar_t* message, const wchar_t* caption) override
    {
        lines.push_back(L"warning " + std::wstring(message) + L" [" + caption + L"]");
        // The line is stored before the throw, so an interrupted showing still leaves its first
        // line behind.
        if (throws)
            throw 1;
    }
    std::vector<std::wstring> lines;
    bool throws = false;
};

} // namespace

TEST(ErrorProcess, OnlyTheFirstErrorIsShownAndNothingStays)
{
    ErrorProcess errors;
    Shown shown;
    errors.Display(&shown);
    EXPECT_TRUE(shown.lines.empty()) << "an empty collector shows nothing";
    errors.AddWarningRecord(L"w1", L"c1", new ErrorDetail(L"unseen"), 1);
    // The string and the detail are handed over to the collector; the test keeps no pointer and
    // frees neither. This error wins over w1 although that warning was added earlier.
    errors.AddRecord(SysAllocString(L"first"), new ErrorDetail(L"1 : 8"));
    errors.AddRecord(SysAllocString(L"second"), nullptr);
    errors.AddWarningRecord(L"w2", L"c2", nullptr, 0);
    errors.AddRecord(SysAllocString(L"third"), new ErrorDetail(ErrorDetail::OfInteger(3)));
    errors.Display(&shown);
    EXPECT_EQ(shown.lines, std::vector<std::wstring>{L"error first [1 : 8]"});
    // The counts are unsigned, so a sum of zero means that both are zero.
    EXPECT_EQ(errors.errorCount() + errors.warningCount(), 0u);
    errors.Display(&shown);
    EXPECT_EQ(shown.lines.size(), 1u) << "shown at most once";
}

TEST(ErrorProcess, WarningsInOrderAndACallbackThatThrowsLeavesThem)
{
    ErrorProcess errors;
    Shown shown;
    errors.AddWarningRecord(L"one", L"First", nullptr, 0);
    errors.AddWarningRecord(L"two", L"Second", new ErrorDetail(L"d"), 1);
    shown.throws = true;
    EXPECT_ANY_THROW(errors.Display(&shown));
    EXPECT_EQ(errors.warningCount(), 2u);
    shown.throws = false;
    // Drops the "warning one" line left by the failed attempt; the retry starts again from the
    // first warning. The detail "d" does not reach the callback, which gets the caption instead.
    shown.lines.clear();
    errors.Display(&shown);
    EXPECT_EQ(shown.lines, (std::vector<std::wstring>{L"warning one [First]", L"warning two [Second]"}));
    EXPECT_EQ(errors.warningCount(), 0u);
}

TEST(ErrorProcess, DetailTextsByKind)
{
    struct Case {
        ErrorDetail detail;
        const wchar_t* text;
    };
    const Case cases[] = {
        {ErrorDetail::OfInteger(-7), L"-7"},        {ErrorDetail::OfDouble(0.5), L"0.5"},
        {ErrorDetail::OfBool(true), L"1"},          {ErrorDetail::Nothing(), L""},
        {ErrorDetail(L"1 : 9 : KVTIOException"), L"1 : 9 : KVTIOException"},
    };
    for (const Case& c : cases) {
        ErrorProcess errors;
        Shown shown;
        // The table is const and the collector takes its detail over, so it gets a copy. Nothing()
        // still yields a pair of brackets, "error m []".
        errors.AddRecord(SysAllocString(L"m"), new ErrorDetail(c.detail));
        errors.Display(&shown);
        EXPECT_EQ(shown.lines, std::vector<std::wstring>{L"error m [" + std::wstring(c.text) + L"]"});
    }
}

TEST(ErrorProcess, ACallbackMayReportWhileShowing)
{
    struct Reporting : ErrorDisplayCallback {
        ErrorProcess* errors = nullptr;
        void DisplayError(const wchar_t*, const wchar_t*) override {}
        void DisplayWarning(const wchar_t*, const wchar_t*) override
        {
            // Adds a record for every warning shown. If Display also went on to the records added
            // meanwhile, "late" would add another "late" and the loop would never end.
            errors->AddWarningRecord(L"late", L"", nullptr, 0);
        }
    } reporting;
    ErrorProcess errors;
    reporting.errors = &errors;
    errors.AddWarningRecord(L"early", L"", nullptr, 0);
    errors.Display(&reporting);
    EXPECT_EQ(errors.warningCount(), 0u) << "what came while showing goes with the rest";
}
