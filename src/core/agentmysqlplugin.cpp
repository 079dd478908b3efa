// MySQL statements.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

void CAgent::setMysqlPlugin(JNIEnv* env, jobjectArray pattern_ps, jobjectArray ps_arr, std::string dbn,
                            std::string scheme, std::string ip, int32_t port, std::string oper_type) {
    if (!recorders::Recording(*this)) return;
    recorders::Guard([&] {
        recorders::LogEntered("setMysqlPlugin entered ");
        SqlInfo& sql = recorders::RecordSqlCall(*this, *TopNodeExtInfo(), ServiceType::SQL,
                                                ServiceName::MYSQL, std::move(oper_type),
                                                {std::move(scheme), std::move(ip), port}, std::move(dbn));
        recorders::RecordSqlLists(env, sql, pattern_ps, ps_arr, /*nullKeeps=*/false);
    });
}

}  // namespace QUORVELLE
