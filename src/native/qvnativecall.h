#pragma once
// Forwarding a PluginNative call to one recorder of the calling thread's tracer.
//
//   qvnative::Forward(env, "setTomcatPluginInfo", &CAgent::SetTomcatPlugin, uri, sn, sport, ...);
//
// converts the native's arguments in parameter order (a jstring into the std::string of its
// modified-UTF-8 bytes, everything else unchanged), reaches the tracer through
// QVAgentAPP::Instance()->GetTraceData() and calls the recorder; ForwardEnv passes the
// JNIEnv* first for the recorders that take it. The argument list is checked against the
// recorder's parameters at compile time, so a misplaced or narrowed argument does not build.
//
// Rules every native gets from here:
//  - a null jstring stands for the empty text, in every parameter (the consumers' typeFrom and
//    spanIdFrom are often null; the JNI does not allow GetStringUTFChars on null);
//  - each character buffer obtained from the VM is released before the native returns;
//  - when the VM cannot give a string's characters (OutOfMemoryError pending) the recorder is not
//    called and the error is left for the Java caller;
//  - no C++ exception leaves the native: it is logged at LOG_ERROR and the call returns.
#include <jni.h>

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "native/qvnativetable.h"

namespace qvnative {

// Logs a recorder failure at LOG_ERROR; never throws.
void LogFailure(const char* native, const char* what) noexcept;

// The characters of one Java string for the length of a native call.
class JavaText {
public:
    JavaText(JNIEnv* env, jstring s, bool& failed) : env_(env), str_(s) {
        if (s == nullptr || failed) return;
        chars_ = env->GetStringUTFChars(s, nullptr);
        if (chars_ == nullptr) failed = true;
    }
    ~JavaText() {
        // Released whether or not the VM made a copy: a VM that pins the string instead of
        // copying it needs the release just as much.
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(str_, chars_);
    }
    JavaText(const JavaText&) = delete;
    JavaText& operator=(const JavaText&) = delete;

    std::string get() const { return chars_ != nullptr ? std::string(chars_) : std::string(); }

private:
    JNIEnv* env_;
    jstring str_;
    const char* chars_ = nullptr;
};

// What a native argument becomes for the recorder.
template <class T>
struct Mapped {
    using type = T;
};
template <>
struct Mapped<jstring> {
    using type = std::string;
};

template <class T>
class Arg {
public:
    Arg(JNIEnv*, T v, bool&) : v_(v) {}
    T get() const { return v_; }

private:
    T v_;
};
template <>
class Arg<jstring> {
public:
    Arg(JNIEnv* env, jstring s, bool& failed) : text_(env, s, failed) {}
    std::string get() const { return text_.get(); }

private:
    JavaText text_;
};

// The converted arguments; members are initialised in declaration order, so the strings are
// obtained from the VM in parameter order.
template <class... A>
class ArgList;
template <>
class ArgList<> {
public:
    ArgList(JNIEnv*, bool&) {}
    template <class F, class... Done>
    void apply(F& f, Done&&... done) const {
        f(std::forward<Done>(done)...);
    }
};
template <class H, class... T>
class ArgList<H, T...> {
public:
    ArgList(JNIEnv* env, bool& failed, H h, T... t) : head_(env, h, failed), tail_(env, failed, t...) {}
    template <class F, class... Done>
    void apply(F& f, Done&&... done) const {
        tail_.apply(f, std::forward<Done>(done)..., head_.get());
    }

private:
    Arg<H> head_;
    ArgList<T...> tail_;
};

// Converts the arguments, reaches the tracer and hands both to `call`; the edge no exception passes.
template <class Call, class... A>
void Run(JNIEnv* env, const char* native, const Call& call, A... args) noexcept {
    try {
        bool failed = false;
        ArgList<A...> list(env, failed, args...);
        if (failed) return;
        QUORVELLE::CAgent* tracer = QUORVELLE::QVAgentAPP::Instance()->GetTraceData();
        list.apply(call, tracer);
    } catch (const std::exception& e) {
        LogFailure(native, e.what());
    } catch (...) {
        LogFailure(native, "unknown exception");
    }
}

template <class... T>
struct Types {};

// Whether the native's arguments, converted, are exactly the recorder's parameters.
template <class... P, class... A>
constexpr bool MapsTo(Types<P...>, Types<A...>) {
    if constexpr (sizeof...(P) != sizeof...(A)) {
        return false;
    } else {
        return (std::is_same_v<std::decay_t<P>, typename Mapped<A>::type> && ...);
    }
}

// For the recorders that take no JNIEnv*.
template <class... P, class... A>
void Forward(JNIEnv* env, const char* native, void (QUORVELLE::CAgent::*recorder)(P...), A... args) noexcept {
    static_assert(MapsTo(Types<P...>{}, Types<A...>{}), "native arguments do not match the recorder");
    Run(
        env, native,
        [recorder](QUORVELLE::CAgent* tracer, auto&&... v) {
            (tracer->*recorder)(std::forward<decltype(v)>(v)...);
        },
        args...);
}

// For the recorders that take the calling thread's JNIEnv* first.
template <class... P, class... A>
void ForwardEnv(JNIEnv* env, const char* native, void (QUORVELLE::CAgent::*recorder)(JNIEnv*, P...),
                A... args) noexcept {
    static_assert(MapsTo(Types<P...>{}, Types<A...>{}), "native arguments do not match the recorder");
    Run(
        env, native,
        [recorder, env](QUORVELLE::CAgent* tracer, auto&&... v) {
            (tracer->*recorder)(env, std::forward<decltype(v)>(v)...);
        },
        args...);
}

}  // namespace qvnative

// PluginNative natives of the families whose members share one parameter list (`list`, one of
// native/qvnativetable.h, which declares them). Each expands to the whole native, which hands its
// arguments in list order to the recorder; `forward` is Forward, or ForwardEnv for a recorder
// that takes the JNIEnv* first.
#define QV_FORWARDING_NATIVE(method, forward, recorder, list)                                             \
    extern "C" JNIEXPORT void JNICALL QV_NATIVE_NAME(PluginNative, method)(JNIEnv * env,                  \
                                                                           jobject list(QV_PARAM_DECL)) { \
        qvnative::forward(env, #method, &QUORVELLE::CAgent::recorder list(QV_PARAM_NAME));                \
    }

#define QV_SERVER_ENTRY_NATIVE(method, recorder) \
    QV_FORWARDING_NATIVE(method, Forward, recorder, QV_SERVER_ENTRY_PARAMS)
#define QV_MQ_CONSUMER_NATIVE(method, recorder) \
    QV_FORWARDING_NATIVE(method, ForwardEnv, recorder, QV_MQ_CONSUMER_PARAMS)
#define QV_MQ_PRODUCER_NATIVE(method, recorder) \
    QV_FORWARDING_NATIVE(method, ForwardEnv, recorder, QV_MQ_PRODUCER_PARAMS)
#define QV_HTTP_EXIT_NATIVE(method, recorder) \
    QV_FORWARDING_NATIVE(method, ForwardEnv, recorder, QV_HTTP_EXIT_PARAMS)
#define QV_SQL_NATIVE(method, recorder) QV_FORWARDING_NATIVE(method, ForwardEnv, recorder, QV_SQL_PARAMS)
#define QV_NOSQL_NATIVE(method, recorder) QV_FORWARDING_NATIVE(method, ForwardEnv, recorder, QV_NOSQL_PARAMS)
