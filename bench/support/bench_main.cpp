// The main of every benchmark program (the program's end: tests/support/program_end.h).
#include <benchmark/benchmark.h>

#include "tests/support/program_end.h"

int main(int argc, char** argv) {
    orvo::test::end_window_system_at_exit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
