// Hostile HTTP bodies for the collector's document checker, as both HTTP paths see them: the body
// is parsed with the nesting and encoding bounds, a trace batch is checked document by document and
// written back out, a registration body is checked or kept as text. Nothing may crash or recurse
// without bound, and every line written must be valid UTF-8 JSON.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DocumentCheck.h"
#include "JsonBody.h"
#include "JsonText.h"

using namespace jvmprobe::collector;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A written line must read back: UTF-8 throughout, and JSON.
void checkLine(const rapidjson::StringBuffer& sb) {
    check(isUtf8(sb.GetString(), sb.GetSize()));
    rapidjson::Document again;
    again.Parse<rapidjson::kParseIterativeFlag>(sb.GetString(), sb.GetSize());
    check(!again.HasParseError());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> copy(data, data + size);  // exact size, so that ASan sees a read past the end
    const char* body = copy.empty() ? "" : copy.data();
    rapidjson::Document doc;
    std::string error = parseJsonBody(body, size, doc);

    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.StartObject();
    if (!error.empty()) {
        check(doc.IsNull());
        w.Key("body");
        writeText(w, body, size);
    } else {
        registrationProblems(doc);
        if (batchError(doc).empty()) {
            for (const auto& element : doc.GetArray()) documentProblems(element);
        }
        w.Key("document");
        writeValue(w, doc);
    }
    w.EndObject();
    checkLine(sb);
    return 0;
}
