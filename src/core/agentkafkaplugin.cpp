// Kafka: messages sent, and messages consumed.
#include "core/agentcommonplugin.h"

namespace QUORVELLE {

QV_DEFINE_MQ_RECORDERS(setKafkaProducerPlugin, setKafkaConsumerPlugin, KAFKA,
                       "setKafkaProducerPlugin entered ", "setKafkaConsumerPlugin entered ")

}  // namespace QUORVELLE
