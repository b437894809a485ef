// The result type: a call that makes something cannot answer "it worked"
// without the thing by accident.
#include "parlaro/result.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

using parlaro::Failure;
using parlaro::Result;
using parlaro::ResultWith;

// An ok Result becomes a ResultWith only when named; a failure passes as it is.
static_assert(!std::is_convertible<Result, ResultWith<int>>::value,
              "a Result must not turn into a ResultWith unasked");
static_assert(std::is_constructible<ResultWith<int>, Result>::value,
              "a Result may be passed on when named");
static_assert(std::is_convertible<parlaro::FailedResult, ResultWith<int>>::value,
              "a failure passes through as it is");
static_assert(!std::is_default_constructible<ResultWith<int>>::value,
              "an empty ResultWith would be ok and hold nothing");
static_assert(!std::is_constructible<parlaro::FailedResult>::value,
              "only Result::Failed makes a failure");

ResultWith<std::string> Made(bool works) {
    if (!works) return Result::Failed(Failure::BadFile, "why");
    return std::string("made");
}

TEST(ResultWith, HoldsWhatWasMadeOrTheFailure) {
    const ResultWith<std::string> made = Made(true);
    EXPECT_TRUE(made.ok());
    EXPECT_EQ(made.value, "made");

    const ResultWith<std::string> failed = Made(false);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure, Failure::BadFile);
    EXPECT_EQ(failed.error, "why");
    EXPECT_EQ(failed.value, "");
}

}  // namespace
