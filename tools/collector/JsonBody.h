#pragma once
// Parsing the JSON bodies that arrive over HTTP, with bounds a hostile body cannot get past: the
// parser never recurses (RapidJSON's iterative mode), nesting deeper than kMaxJsonDepth is refused,
// and so are bytes that are not UTF-8. A parsed value can then be walked recursively (checks,
// writing it back out) without risk to the stack. Pure functions; any thread.
#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace jvmprobe {
namespace collector {

// Arrays and objects inside each other; the agent's documents need 4.
constexpr unsigned kMaxJsonDepth = 64;

// Parses body into doc. Empty on success, else why it was refused ("not JSON (...)",
// "nesting deeper than 64", "not UTF-8"); doc is then null.
std::string parseJsonBody(const char* body, size_t size, rapidjson::Document& doc);

// Why a parsed body is not a trace batch ("not a JSON array", "an empty array",
// "element N is not a JSON object"); empty when it is one.
std::string batchError(const rapidjson::Value& body);

}  // namespace collector
}  // namespace jvmprobe
