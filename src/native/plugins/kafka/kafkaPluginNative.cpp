// Kafka: a consumed message (entry and call at once) and a sent one.
#include "native/qvnativecall.h"
#include "native/qvnativetable.h"

QV_PLUGIN_NATIVES(QV_DECLARE_NATIVE)

QV_MQ_CONSUMER_NATIVE(setKafkaConsumerInfo, setKafkaConsumerPlugin)
QV_MQ_PRODUCER_NATIVE(setKafkaProducerInfo, setKafkaProducerPlugin)
