#pragma once

#include <cstddef>

// What the test program's replaced operator new (in SVCoreDoPSupplyTests.cpp)
// saw on the calling thread: lets a test show that a parser sizes its buffers
// by what the input can supply rather than by what it declares.
namespace sorvan::testing {

/// Forgets the largest request seen so far on this thread.
void resetLargestAllocation() noexcept;
/// The largest single request made on this thread since the last reset.
std::size_t largestAllocation() noexcept;

}  // namespace sorvan::testing
