// For tables of cases whose row says how the call ends: success, or a
// failure with a given code.
#pragma once

#include <gtest/gtest.h>

#include "base/error.h"

namespace savrun::testing {

// Success when `code` is null, else a failure with that code ("" for a text
// without one).
template <class T>
::testing::AssertionResult ends_as(const Result<T>& result, const char* code) {
    if (!code) {
        if (result) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "failed: " << result.error().into_string();
    }
    if (result) return ::testing::AssertionFailure() << "passed, expected [" << code << "]";
    if (result.error().code() == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed as " << result.error().into_string() << ", expected [" << code
                                         << "]";
}

}  // namespace savrun::testing
