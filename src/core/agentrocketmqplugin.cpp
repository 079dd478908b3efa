// RocketMQ: messages sent, and messages consumed.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_MQ_RECORDERS(setRocketMQProducerPlugin, setRocketMQConsumerPlugin, ROCKETMQ,
                       "setRocketMQProducerPlugin entered ", "setRocketMQConsumerPlugin entered ")

}  // namespace QUORVELLE
