// Oracle statements. Unlike MySQL, a null array keeps the list and count an earlier call on the
// same node stored, and an empty array clears only the count.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::setOraclePlugin(JNIEnv* env, jobjectArray pattern_ps, jobjectArray ps_arr, std::string dbn,
                             std::string scheme, std::string ip, int32_t port, std::string oper_type) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::LogEntered("setOraclePlugin entered ");
        SqlInfo& sql = recorders::RecordSqlCall(*this, *TopNodeExtInfo(), ServiceType::SQL,
                                                ServiceName::ORACLE, std::move(oper_type),
                                                {std::move(scheme), std::move(ip), port}, std::move(dbn));
        recorders::RecordSqlLists(env, sql, pattern_ps, ps_arr, /*nullKeeps=*/true);
    });
}

}  // namespace QUORVELLE
