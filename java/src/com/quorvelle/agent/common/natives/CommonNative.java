package com.quorvelle.agent.common.natives;

/** Symbol, configuration and log natives of the agent library; in this release each does nothing. */
public class CommonNative {
    public native void setSymbolIdToMap(long symbolId, String symbolName, long symbolNameLength);

    public native void setConfigItem(String key, String value);

    public native void printTraceLog(String log);

    public native void printDebugLog(String log);

    public native void printInfoLog(String log);

    public native void printWarnLog(String log);

    public native void printErrorLog(String log);

    public native void printMonitorLog(String log);

    public native void setLogPath(String logpath, long logpathlength);

    public native void setLogFileName(String logfilename, long logfilenamelength);
}
