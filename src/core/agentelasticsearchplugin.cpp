// Elasticsearch requests.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_NOSQL_RECORDER(setElasticsearchPlugin, ELASTICSEARCH)

}  // namespace QUORVELLE
