// The main of every test program (the program's end: tests/support/program_end.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/program_end.h"

int main(int argc, char** argv) {
    orvo::test::end_window_system_at_exit();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
