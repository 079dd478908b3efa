#pragma once
// cpp-httplib 0.11.4, compiled into the library from the complete single header of Debian's source
// package (see DEVELOPERS.md), with no TLS, zlib or brotli support. It lives in a namespace of its
// own, qvhttplib: a program that links the engine's archives may also use Debian's compiled
// libcpp-httplib (built with TLS, so with other class layouts), and the two must not share a
// single inline function or type. Include this header instead of <httplib.h>, and only from .cpp
// files of the engine.
#define httplib qvhttplib
#include <httplib.h>
#undef httplib
