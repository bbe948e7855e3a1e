/*
 * Checks that FailureText gives a floating-point overflow and an allocation failure their own
 * texts, and passes a plain runtime_error's message through unchanged.
 */
#include "base/Failures.h"

#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <new>

namespace trimeld {
namespace {

TEST(Failures, FrontEndsShowEveryFailureWithAText) {
    EXPECT_EQ(FailureText(TFloatError(TFloatCondition::Overflow)), u"Floating point overflow");
    EXPECT_EQ(FailureText(std::bad_alloc()), u"Out of memory");
    EXPECT_EQ(FailureText(std::runtime_error("plain")), u"plain");
}

} // namespace
} // namespace trimeld
