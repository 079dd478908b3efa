#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "core/quorvelleconfig.h"
#include "util/qvexport.h"

namespace QUORVELLE {

// Values of the identity record, read once per send cycle and stamped into every frame of it:
// a member per row of QV_SENT_IDENTITY_FIELDS, of its type and name, empty or 0 until taken.
struct QV_EXPORT QVIdentitySnapshot {
// `type` is a type name, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QV_IDENTITY_MEMBER(type, member, getter) type member{};
    QV_SENT_IDENTITY_FIELDS(QV_IDENTITY_MEMBER)
#undef QV_IDENTITY_MEMBER
    // NOLINTEND(bugprone-macro-parentheses)

    // Reads the application's identity record.
    static QVIdentitySnapshot Take();
};

// Instance identifier of a serving address (sip text followed by local_port in decimal), derived once
// per address and remembered in `ids`.
QV_EXPORT int64_t LookupInstanceId(std::map<std::string, int64_t>& ids, const std::string& sip,
                                   int32_t localPort);

}  // namespace QUORVELLE
