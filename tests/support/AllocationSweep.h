#pragma once

// Sweeps an operation over allocation failures: for every n until it runs
// through without reaching its nth allocation, the nth fails (either form
// of operator new, tests/support/FailingNothrowNew.h). Included by one file
// of a test program only, as that header is.

#include "kvtcore/Exception.h"
#include "tests/support/FailingNothrowNew.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

namespace {

// How one armed run ended: raised (a typed error, anything else fails the
// test), and whether it went through without reaching the armed allocation.
struct Armed {
    bool raised = false;
    bool untouched = false;
};

Armed RunArmed(int n, const std::function<void()>& operation)
{
    Armed run;
    failAnyIn = n;
    try {
        operation();
    } catch (const KVTCore::KVTException&) {
        run.raised = true;
    } catch (const std::exception& e) {
        run.raised = true;
        ADD_FAILURE() << "allocation " << n << ": an exception outside the family: " << e.what();
    } catch (...) {
        run.raised = true;
        ADD_FAILURE() << "allocation " << n << ": an exception outside the family";
    }
    run.untouched = failAnyIn > 0;
    failAnyIn = 0;
    return run;
}

// trial(n) sets up, runs the operation through RunArmed(n, ...), judges the
// outcome and answers what RunArmed told.
void SweepAllocations(const std::function<Armed(int)>& trial)
{
    int raised = 0;
    bool untouched = false;
    for (int n = 1; !untouched && n < 5000; ++n) {
        const Armed run = trial(n);
        raised += run.raised ? 1 : 0;
        untouched = run.untouched;
    }
    EXPECT_TRUE(untouched) << "no run went through without a failure";
    EXPECT_GT(raised, 0);
}

} // namespace
