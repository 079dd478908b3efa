// RabbitMQ: messages sent, and messages consumed.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_MQ_RECORDERS(setRabbitMQProducerPlugin, setRabbitMQConsumerPlugin, RABBITMQ,
                       "setRabbitMQProducerPlugin entered ", "setRabbitMQConsumerPlugin entered ")

}  // namespace QUORVELLE
