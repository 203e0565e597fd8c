/*
 * Names the running test; outside one, current_test_info() gives null.
 */
#include <gtest/gtest.h>

#include "files.h"

std::string testName(void)
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "_" + info->name();
}
