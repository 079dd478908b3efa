// ActiveMQ: messages sent, and messages consumed.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_MQ_RECORDERS(setActiveMQProducerPlugin, setActiveMQConsumerPlugin, ACTIVEMQ,
                       "setActiveMQProducerPlugin entered ", "setActiveMQConsumerPlugin entered ")

}  // namespace QUORVELLE
