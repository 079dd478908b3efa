#pragma once
// What every embedding does before it starts the engine: the log location and the configuration
// pairs its Java side passes, stored in that order (some keys are read only once, at start).
#include <jni.h>

#include "core/quorvelleapp.h"
#include "util/jniToCpp.h"

namespace sampleembedding {

// keyValues holds configuration keys and values alternately; a trailing key without a value is
// ignored, and a null array stores nothing.
inline void StoreEngineSettings(JNIEnv* env, jobjectArray keyValues, jstring logDir, jstring logName) {
    QUORVELLE::QVAgentAPP* app = QUORVELLE::QVAgentAPP::Instance();
    app->SetLogfilePath(jstring2string(env, logDir));
    app->SetLogfileName(jstring2string(env, logName));
    jsize n = keyValues ? env->GetArrayLength(keyValues) : 0;
    for (jsize i = 0; i + 1 < n; i += 2) {
        jobject key = env->GetObjectArrayElement(keyValues, i);
        jobject value = env->GetObjectArrayElement(keyValues, i + 1);
        app->InsertConfigToMap(jobject2string(env, key), jobject2string(env, value));
        env->DeleteLocalRef(key);
        env->DeleteLocalRef(value);
    }
}

}  // namespace sampleembedding
