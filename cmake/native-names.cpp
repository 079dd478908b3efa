// Expanded by the preprocessor only (cmake/NativeNames.cmake): the JNI names of the rows of
// QV_NATIVE_LIST, one table of native/qvnativetable.h, with no JNI type needed.
#define QV_NATIVE_NAMES_ONLY
#include "native/qvnativetable.h"

#define QV_JNI_NAME_OF_ROW(cls, result, method, params) QV_NATIVE_NAME(cls, method)
QV_NATIVE_LIST(QV_JNI_NAME_OF_ROW)
