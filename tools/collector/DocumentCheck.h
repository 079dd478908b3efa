#pragma once
// Checks of what the agent posts over HTTP against the documented shapes: the JSON trace
// document (keys, their order and value kinds, the node objects and their extension keys) and the
// registration document. Each answer lists the differences found; empty means conforming.
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace jvmprobe {
namespace collector {

std::vector<std::string> documentProblems(const rapidjson::Value& doc);
std::vector<std::string> registrationProblems(const rapidjson::Value& doc);

}  // namespace collector
}  // namespace jvmprobe
