#pragma once
// Small shared helpers: text splitting, application identifiers and log rotation.
#include <cstdint>
#include <string>
#include <vector>

#include "util/qvexport.h"

// Appends the pieces of `text` between occurrences of `delimiter` to `pieces` (empty pieces kept;
// n occurrences give n + 1 pieces). An empty delimiter leaves the whole text as the only piece.
QV_EXPORT void split(const std::string& text, std::vector<std::string>& pieces, const std::string delimiter);

// Value of a hexadecimal digit (either case); 0 for any other character.
QV_EXPORT int32_t hex_char_value(char c);

// Decimal identifier (16 or 17 digits, never a leading 0) derived from the MD5 of `name`.
QV_EXPORT int64_t generateAppID(const std::string name);

// Rotates <path>/<name>.log when it is larger than `size` MiB, keeping at most `count` files.
QV_EXPORT void logback(const std::string path, const std::string name, int32_t size, int32_t count);
