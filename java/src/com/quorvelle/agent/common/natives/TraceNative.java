package com.quorvelle.agent.common.natives;

/**
 * Trace-control natives of the agent library. In this release the library accepts every call and
 * does nothing; {@link #setNodeEnter} answers false and {@link #asynSendFuseState} 0.
 */
public class TraceNative {
    public native void initAgent();

    public native void asynFuseState(boolean isfuse);

    public native int asynSendFuseState();

    public native void setAgentID(long agentid);

    public native void setHostID(long hostid);

    public native void setAccountID(long accountid);

    public native void setAppInfo(String appname, long appnameLength);

    public native void setSampling(long samp);

    public native boolean setNodeEnter(byte[] classname, byte[] methodname, int classlength,
            int methodlength, int classId, int methodId, int signatureId, int flag);

    public native void setNodeReturn(byte[] classname, byte[] methodname, int classId, int methodId,
            int classlength, int methodlength, int linenumber);

    public native void setNodeException(String exceptionStack, long exceptionStackLength,
            String exceptionMsg, long exceptionMsgLength);

    public native void setTaskInfo(long period, String user_dir, String process_path,
            String parent_task_name, long process_jvm_id, String physical_sip, String sip, String sn);
}
