#pragma once
// Random identifiers in the 8-4-4-4-12 layout of a version-4 UUID (trace and span identifiers).
#include "util/qvexport.h"

// Writes 36 characters and a terminating zero into `buffer` (at least 37 bytes) and returns it.
// Thread-safe; uses a generator of its own, so the C library's rand() sequence is left alone.
QV_EXPORT char* random_uuid(char* buffer);
