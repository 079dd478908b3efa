#pragma once
// Clock readings shared by the tracer, the exporters and the log.
#include <cstdint>

#include "util/qvexport.h"

// Wall clock (gettimeofday): trace times and durations follow it, steps included.
QV_EXPORT int64_t getCurrentTimeMicrosecond();
QV_EXPORT int64_t getCurrentTimeMillisecond();
QV_EXPORT int64_t getCurrentTimeSecond();
// Only the nanosecond field of the monotonic clock (0..999 999 999), not a full reading.
QV_EXPORT int64_t getCurrentTimeNanoSecond();
