// Three assertion macros for the plain C++ tests: a failed check prints its
// location and makes the program exit non-zero at the end.
#pragma once

#include <cmath>
#include <cstdio>

// One counter for the whole program: `inline` lets several source files include this header and
// still share it. Tests that print their own message raise it directly, and checks_result() reads
// it at the end.
inline int check_failures = 0;

// A failure is counted and the test carries on, so later checks still run. The do-while makes the
// macro one statement, which keeps it valid as the body of an if with an else.
#define CHECK(cond)                                                                    \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::printf("%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond);       \
            ++check_failures;                                                          \
        }                                                                              \
    } while (0)

// The copies evaluate a and b once, though both are used twice. The test is a negated `<=` so that
// NaN fails: fabs(NaN) <= tol is false. A difference equal to tol passes.
#define CHECK_CLOSE(a, b, tol)                                                         \
    do {                                                                               \
        const double check_a_ = (a);                                                   \
        const double check_b_ = (b);                                                   \
        if (!(std::fabs(check_a_ - check_b_) <= (tol))) {                              \
            std::printf("%s:%d: CHECK_CLOSE(%s, %s): %.17g vs %.17g\n", __FILE__,      \
                        __LINE__, #a, #b, check_a_, check_b_);                         \
            ++check_failures;                                                          \
        }                                                                              \
    } while (0)

// An exception of another type is not caught here and leaves the macro. The cast to void discards
// the value of expr.
#define CHECK_THROWS(expr, exception_type)                                             \
    do {                                                                               \
        bool check_thrown_ = false;                                                    \
        try {                                                                          \
            (void)(expr);                                                              \
        } catch (const exception_type&) {                                              \
            check_thrown_ = true;                                                      \
        }                                                                              \
        if (!check_thrown_) {                                                          \
            std::printf("%s:%d: CHECK_THROWS(%s) did not throw\n", __FILE__, __LINE__, \
                        #expr);                                                        \
            ++check_failures;                                                          \
        }                                                                              \
    } while (0)

// The end of a test program: how many checks failed, and its exit status.
inline int checks_result() {
    // The status is 1 and not the count, since POSIX keeps eight bits of an exit status: 256
    // failures would read as 0.
    if (check_failures != 0) {
        std::printf("%d check(s) failed\n", check_failures);
        return 1;
    }
    std::printf("all checks passed\n");
    return 0;
}
