// Marks a test suite whose tests run threads against each other, where the
// suite is declared. CMakeLists.txt reads the marks from the test sources and
// gives the suite's tests the CTest label `concurrent`, the set
// scripts/sanitize.sh runs under ThreadSanitizer. Write the mark at the start
// of a line, after the includes: TAVRIK_CONCURRENT_SUITE(RunPass1);
#pragma once

#define TAVRIK_CONCURRENT_SUITE(Suite) static_assert(sizeof(#Suite) > 1, "a suite name")
