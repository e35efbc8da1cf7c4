// Counts the allocations of at least a watched size made through operator new, on every thread that
// has not left itself out. The program that links allocation_count.cpp has its allocation functions
// replaced by that file's; they live in a file of their own so that no caller sees them inlined.
#pragma once

#include <cstddef>

namespace orvo::test::allocation_count {

// Counts from zero the allocations of `size` bytes or more from now on; 0 stops counting.
void watch(std::size_t size);
// The allocations counted since the last watch.
int counted();
// Leaves the calling thread's allocations out of every count.
void leave_this_thread_out();

} // namespace orvo::test::allocation_count
