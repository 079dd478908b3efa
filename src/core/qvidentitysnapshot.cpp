/*
 * Copies the configured identity values into a struct by expanding one field list, and derives an
 * instance identifier for an address on its first lookup.
 */
#include "core/qvidentitysnapshot.h"

#include "core/quorvelleapp.h"
#include "core/quorvelleconfig.h"
#include "util/comm.h"

namespace QUORVELLE {

QVIdentitySnapshot QVIdentitySnapshot::Take() {
    QVIdentitySnapshot s;
    QVAgentConfig* c = QVAgentAPP::Instance()->getConfig();
#define QV_COPY_IDENTITY(type, member, getter) s.member = c->getter();
    QV_SENT_IDENTITY_FIELDS(QV_COPY_IDENTITY)
#undef QV_COPY_IDENTITY
    return s;
}

int64_t LookupInstanceId(std::map<std::string, int64_t>& ids, const std::string& sip, int32_t localPort) {
    std::string key = sip + std::to_string(localPort);
    int64_t& v = ids[key];
    // Zero marks a key just inserted by the lookup above, so a remembered nonzero identifier is
    // returned unchanged.
    if (v == 0) v = generateAppID(key);
    return v;
}

}  // namespace QUORVELLE
