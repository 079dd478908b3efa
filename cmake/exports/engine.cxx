# C++ symbols libjvmprobe exports, as demangled glob patterns (one per line, # starts a comment).
# Type information and vtables of a matching class are exported with it.
# The engine's classes:
QUORVELLE::*
# The HTTP client helper is a global class:
QVHttpUtil::*
# The common utilities live in the global namespace (functions returning std::string carry an
# "[abi:cxx11]" tag after the name, hence no parenthesis in their patterns):
MD5::*
operator<<(std::basic_ostream<char, std::char_traits<char> >&, MD5)
md5(*
random_uuid(*
split(*
toUpperCase(*
toLowerCase(*
jstring2string*
jobject2string*
getCurrentTimeMicrosecond(*
getCurrentTimeMillisecond(*
getCurrentTimeSecond(*
getCurrentTimeNanoSecond(*
generateAppID(*
hex_char_value(*
logback(*
