/*
 * Turns configuration text into a number; "30s" yields 30.
 */
#include "core/qvexportcontext.h"

#include <cstdlib>

namespace QUORVELLE {

long QVExportContext::ConfigLong(const char* key) {
    return std::strtol(ConfigItem(key).c_str(), nullptr, 10);
}

}  // namespace QUORVELLE
