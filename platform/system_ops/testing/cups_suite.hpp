#pragma once
// A test suite against the tests' own CUPS scheduler (tests only): the scheduler is started once for the suite
// (cupsd takes about a second to come up) and stopped after its last test. A test skips when a program the
// scheduler needs is missing here, and fails when the scheduler did not start.
//
//   class CupsTest : public system_ops::testing::CupsSuite<FakeTools> {
//   protected:
//       void SetUp() override
//       {
//           CupsSuite::SetUp();
//           if (IsSkipped() || HasFatalFailure()) {
//               return;
//           }
//           printing_.emplace(CupsPrinting::Options{.server = cups().address()});
//       }
//   };

#include "system_ops/testing/cups_server.hpp"

#include <gtest/gtest.h>

namespace system_ops::testing {

template <class Base = ::testing::Test>
class CupsSuite : public Base {
public:
    static void SetUpTestSuite() { shared().start(); }
    static void TearDownTestSuite() { shared().stop(); }

protected:
    using Base::Base;

    // Skips or fails the test when there is no scheduler, else sets up the base fixture.
    void SetUp() override
    {
        if (const auto& missing = shared().missing()) {
            GTEST_SKIP() << *missing;
        }
        ASSERT_NE(shared().get(), nullptr) << shared().why_not();
        Base::SetUp();
    }

    // The scheduler; only while it runs (from SetUp on, in a test that was not skipped).
    [[nodiscard]] static CupsServer& cups() { return *shared().get(); }
    // Whether the scheduler runs, for a fixture's constructor (which runs before SetUp).
    [[nodiscard]] static bool cups_running() { return shared().get() != nullptr; }

private:
    static SharedCupsServer& shared()
    {
        static SharedCupsServer server;
        return server;
    }
};

}  // namespace system_ops::testing
