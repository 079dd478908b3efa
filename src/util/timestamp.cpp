/*
 * Reads the wall clock as whole microseconds, milliseconds or seconds since the epoch, and the
 * sub-second part of the monotonic clock.
 */
#include "util/timestamp.h"

#include <sys/time.h>
#include <time.h>

int64_t getCurrentTimeMicrosecond() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before multiplying, so the product is computed in 64 bits whatever the width of
    // tv_sec.
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t getCurrentTimeMillisecond() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int64_t getCurrentTimeSecond() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec);
}

int64_t getCurrentTimeNanoSecond() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_nsec);
}
