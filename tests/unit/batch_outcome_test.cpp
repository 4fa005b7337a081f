// The outcome of a command over several items: failures counted, skips
// shown, an error that stops the command kept as the result and not printed.
#include "helpers/batch_outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using helpers::BatchOutcome;
using helpers::Error;
using helpers::ErrorKind;

// Feeds scripted reports to a BatchOutcome and checks what is left of them. Report captures
// standard output around a test's lambda and packs the batch's result, the text and the stopped
// flag into a Run, so a test can compare them once the batch is gone. Failures and skips are both
// printed, but skips leave the result a success.
struct Run {
  helpers::Result<void> result;
  std::string out;
  bool stopped;
};

template <class F>
Run Report(F reports) {
  BatchOutcome outcome(false);
  testing::internal::CaptureStdout();
  reports(outcome);
  std::string out = testing::internal::GetCapturedStdout();
  // The result is read after the capture has ended, so `out` holds just what the reports printed.
  return {outcome.result(), out, outcome.stopped()};
}

TEST(BatchOutcome, FailuresMakeTheResultAndSkipsDoNot) {
  auto skips = Report([](BatchOutcome& o) {
    o.Report(Error("kept", ErrorKind::Skip));
    o.Report(helpers::Result<void>{});
  });
  EXPECT_TRUE(skips.result);
  EXPECT_EQ(skips.out, "Error: kept\n");

  auto failed = Report([](BatchOutcome& o) {
    o.Report(Error("first"));
    o.Report(Error("kept", ErrorKind::Skip));
    o.Report(Error("second"));
  });
  ASSERT_FALSE(failed.result);
  // Both failures were printed as they came, and the result carries that mark.
  EXPECT_TRUE(failed.result.error().isReported());
  EXPECT_EQ(failed.out, "Error: first\nError: kept\nError: second\n");
  EXPECT_FALSE(failed.stopped);
}

TEST(BatchOutcome, TheFirstStoppingErrorIsTheResultAndIsNotPrinted) {
  for (ErrorKind kind : {ErrorKind::Stop, ErrorKind::Fatal}) {
    auto run = Report([kind](BatchOutcome& o) {
      o.Report(Error("before"));
      o.Report(Error("proxy refused", kind));
      o.Report(Error("proxy refused again", kind));
    });
    ASSERT_FALSE(run.result);
    // The second stopping error neither replaces the first nor gets printed.
    EXPECT_EQ(run.result.error().message(), "proxy refused");
    EXPECT_EQ(run.result.error().kind(), kind);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.out, "Error: before\n");
  }
}

TEST(BatchOutcome, AStoppingErrorPassesThroughAWrap) {
  auto wrapped = helpers::Wrap("request failed: ", Error("request failed: refused", ErrorKind::Stop));
  // The prefix stands once here, while the plain error below gains it.
  EXPECT_EQ(wrapped.error().message(), "request failed: refused");
  EXPECT_EQ(helpers::Wrap("request failed: ", Error("refused")).error().message(), "request failed: refused");
}

}  // namespace
