package com.quorvelle.agent.common.natives;

/**
 * What the framework plugins capture, handed to the calling thread's tracer in the agent library.
 * Each call describes the trace open on the calling thread and is ignored when none is open.
 */
public class PluginNative {
    public native void setApiUrlPluginInfo(String pattern_uri);

    public native void setUserAgent(String userAgent);

    public native void setRespCode(int respCode);

    public native void setTomcatPluginInfo(String uri, String sn, int sport, int localport,
            String httpmethod, String clientip, String traceId, long instanceId, String typeFrom,
            int sampling, long appIdFrom, long instanceIdFrom, long calledId, String spanIdFrom);

    public native void setJettyPluginInfo(String uri, String sn, int sport, int localport,
            String httpmethod, String clientip, String traceId, long instanceId, String typeFrom,
            int sampling, long appIdFrom, long instanceIdFrom, long calledId, String spanIdFrom);

    public native void setWildflyPluginInfo(String uri, String sn, int sport, int localport,
            String httpmethod, String clientip, String traceId, long instanceId, String typeFrom,
            int sampling, long appIdFrom, long instanceIdFrom, long calledId, String spanIdFrom);

    public native void setDubboProviderPluginInfo(String uri, String sn, int sport, int localport,
            String httpmethod, String clientip, String traceId, long instanceId, String typeFrom,
            int sampling, long appIdFrom, long instanceIdFrom, long calledId, String spanIdFrom);

    public native void setGatewayApplicationInfo(String uri, String sn, int sport, int localport,
            String httpmethod, String clientip, String traceId, long instanceId, String typeFrom,
            int sampling, long appIdFrom, long instanceIdFrom, long calledId, String spanIdFrom);

    public native void setParameters(String name, String[] values);

    public native void setDubboConsumerPluginInfo(String uri, String scheme, String ip, int port,
            String spanid, long assumedappid);

    public native void setMysqlPluginInfo(String[] pattern_ps, String[] ps_arr, String dbn,
            String scheme, String ip, int port, String oper_type);

    public native void setOraclePluginInfo(String[] pattern_ps, String[] ps_arr, String dbn,
            String scheme, String ip, int port, String oper_type);

    public native void setJedisPluginInfo(String[] ps, String ip, int port, String db_name,
            String schema, String oper_type);

    public native void setLettucePluginInfo(String[] ps, String ip, int port, String db_name,
            String schema, String oper_type);

    public native void setElasticsearchPluginInfo(String[] ps, String ip, int port, String db_name,
            String schema, String oper_type);

    public native void setHttpClientPluginInfo(String ip, int port, String schema, String url,
            long assumed_app_id, String span_id);

    public native void setHttpUrlConnectionPluginInfo(String ip, int port, String schema, String url,
            long assumed_app_id, String span_id);

    public native void setFeignPluginInfo(String ip, int port, String schema, String url,
            long assumed_app_id, String span_id);

    public native void setGatewayHttpInfo(String ip, int port, String schema, String url,
            long assumed_app_id, String span_id);

    public native void setKafkaConsumerInfo(String sn, int sport, String httpMethod, int localPort,
            String clientIp, String uri, String scheme, String ip, int port, long flow, String spanId,
            long assumedAppId, String traceId, String typeFrom, int sampling, long appIdFrom,
            long instanceIdFrom, long calledId, String spanIdFrom, long instanceId);

    public native void setRocketMQConsumerInfo(String sn, int sport, String httpMethod, int localPort,
            String clientIp, String uri, String scheme, String ip, int port, long flow, String spanId,
            long assumedAppId, String traceId, String typeFrom, int sampling, long appIdFrom,
            long instanceIdFrom, long calledId, String spanIdFrom, long instanceId);

    public native void setRabbitMQConsumerInfo(String sn, int sport, String httpMethod, int localPort,
            String clientIp, String uri, String scheme, String ip, int port, long flow, String spanId,
            long assumedAppId, String traceId, String typeFrom, int sampling, long appIdFrom,
            long instanceIdFrom, long calledId, String spanIdFrom, long instanceId);

    public native void setActiveMQConsumerInfo(String sn, int sport, String httpMethod, int localPort,
            String clientIp, String uri, String scheme, String ip, int port, long flow, String spanId,
            long assumedAppId, String traceId, String typeFrom, int sampling, long appIdFrom,
            long instanceIdFrom, long calledId, String spanIdFrom, long instanceId);

    public native void setKafkaProducerInfo(String spanId, long assumedAppId, String uri,
            String scheme, String ip, int port, long flow);

    public native void setRocketMQProducerInfo(String spanId, long assumedAppId, String uri,
            String scheme, String ip, int port, long flow);

    public native void setRabbitMQProducerInfo(String spanId, long assumedAppId, String uri,
            String scheme, String ip, int port, long flow);

    public native void setActiveMQProducerInfo(String spanId, long assumedAppId, String uri,
            String scheme, String ip, int port, long flow);

    public native void setQuartzPluginInfo(String uri, String traceId, int sampling, String tname,
            long tid);
}
