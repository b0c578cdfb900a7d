// Test fixture: lowers the matcher's limits for one test and puts the
// previous ones back afterwards.
#ifndef OSTROVANE_TESTS_REGEX_REGEXLIMITSSUPPORT_H
#define OSTROVANE_TESTS_REGEX_REGEXLIMITSSUPPORT_H

#include "regex/RegexMatch.h"

class ScopedLimits {
public:
    explicit ScopedLimits(RegexMatchLimits limits) : mPrevious(RegexSetMatchLimits(limits)) {}
    ~ScopedLimits() { RegexSetMatchLimits(mPrevious); }
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;

private:
    RegexMatchLimits mPrevious;
};

#endif
