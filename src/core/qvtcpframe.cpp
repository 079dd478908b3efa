// The TCP frame: header, root block, node entries with their extension blocks, trailer. All
// integers big-endian; strings as an int32 length and the stored bytes. The blocks' fields are
// those of qvframeblocks.h; here they go into the frame, and for the debug twins into a JSON
// rendering of the frame for the agent log as well.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>

#include "core/quorvelleagent.h"
#include "core/quorvelletcpsend.h"
#include "core/qvexportcontext.h"
#include "core/qvexportsupport.h"
#include "core/qvframeblocks.h"
#include "core/qvnodewalk.h"

namespace QUORVELLE {

namespace {

using namespace frameblocks;

// Builds one TCP frame from a trace and, in debug mode, a JSON rendering of it alongside.
// BuildFrame drives the work: it writes the header, the root block, the node count, one entry per
// walked node and the trailer. Each block is described once by an overload of Describe, which
// feeds either FrameFields, for bytes, or DebugFields, for JSON, so both need the same set of
// methods. The debug path relies on order: the root writer leaves an object and an array open in
// debugJson, and BuildFrame closes them after the last node.
const std::string javatopic = "javaTopic";
// Spelled as characters so that the array holds exactly four bytes, with no terminating zero for
// sizeof to count.
const char kTrailer[4] = {'!', '@', '#', '!'};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// A block's fields as frame bytes; the names are not sent.
class FrameFields {
public:
    explicit FrameFields(QVPacketWriter& packet) : p(packet) {}
    void Text(const char*, const std::string& v) { p.writeString(v); }
    template <size_t N>
    void Text(const char*, const char (&v)[N]) {
        // N counts the literal's terminating zero, so "abc" has N = 4 and is sent with length 3.
        p.writeString(v, N - 1);
    }
    void Int64Unsigned(const char*, int64_t v) { p.writeInt64(v); }
    void Int64(const char*, int64_t v) { p.writeInt64(v); }
    void Int32(const char*, int64_t v) { p.writeInt32(static_cast<int32_t>(v)); }
    void Int16(const char*, int64_t v) { p.writeInt16(static_cast<int16_t>(v)); }
    void Int8Text(const char*, int64_t v) { p.writeInt8(static_cast<int8_t>(v)); }
    // The Text variants differ from the plain ones only in the rendering, where the number becomes
    // a string; the frame carries the same integer.
    void Int16Text(const char* key, int64_t v) { Int16(key, v); }
    void Int32Text(const char* key, int64_t v) { Int32(key, v); }
    void Int64Text(const char*, int64_t v) { p.writeInt64(v); }
    // The frame carries the real value; only DebugFields replaces it with "0".
    void Int64ShownAsZero(const char*, int64_t v) { p.writeInt64(v); }
    void Tag(int8_t tag) { p.writeInt8(tag); }
    void EmptyList(const char*) { p.writeInt16(0); }
    // The list is not touched when n is 0, so it may then be null; otherwise it must hold at least
    // n elements.
    void Texts(const char*, const TextList* list, size_t n) {
        p.writeInt16(static_cast<int16_t>(n));
        for (size_t i = 0; i < n; ++i) p.writeString((*list)[i].data(), (*list)[i].size());
    }
    // The entries have no end marker in the frame, so n must equal the number of entries that
    // follow.
    void BeginEntries(const char*, size_t n) { p.writeInt16(static_cast<int16_t>(n)); }
    void BeginEntry() {}
    void EndEntry() {}
    void EndEntries() {}

private:
    QVPacketWriter& p;
};

// A block's fields as keys and values of the debug rendering. Strings render up to their first
// zero byte; the frame keeps every stored byte.
class DebugFields {
public:
    explicit DebugFields(JsonWriter& writer) : w(writer) {}
    // c_str() selects the overload below; passing v itself would call this one again.
    void Text(const char* key, const std::string& v) { Text(key, v.c_str()); }
    void Text(const char* key, const char* v) {
        w.Key(key);
        w.String(v);
    }
    // Shows the same 64 bits as unsigned: -1 is rendered as 18446744073709551615.
    void Int64Unsigned(const char* key, int64_t v) {
        w.Key(key);
        w.Uint64(static_cast<uint64_t>(v));
    }
    void Int64(const char* key, int64_t v) {
        w.Key(key);
        w.Int64(v);
    }
    void Int32(const char* key, int64_t v) { Int64(key, v); }
    void Int16(const char* key, int64_t v) { Int64(key, v); }
    void Int8Text(const char* key, int64_t v) { Int64Text(key, v); }
    void Int16Text(const char* key, int64_t v) { Int64Text(key, v); }
    void Int32Text(const char* key, int64_t v) { Int64Text(key, v); }
    void Int64Text(const char* key, int64_t v) {
        // The longest int64_t, -9223372036854775808, takes 20 characters. to_chars adds no
        // terminating zero, so the length is passed on as end - digits.
        char digits[24];
        char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        w.Key(key);
        w.String(digits, static_cast<rapidjson::SizeType>(end - digits));
    }
    void Int64ShownAsZero(const char* key, int64_t) { Text(key, "0"); }
    // The tag has no key and exists only in the frame.
    void Tag(int8_t) {}
    void EmptyList(const char* key) { Texts(key, nullptr, 0); }
    void Texts(const char* key, const TextList* list, size_t n) {
        w.Key(key);
        w.StartArray();
        for (size_t i = 0; i < n; ++i) w.String((*list)[i].c_str());
        w.EndArray();
    }
    // The count is dropped because a JSON array marks its own end; EndEntries must therefore
    // follow.
    void BeginEntries(const char* key, size_t) {
        w.Key(key);
        w.StartArray();
    }
    void BeginEntry() { w.StartObject(); }
    void EndEntry() { w.EndObject(); }
    void EndEntries() { w.EndArray(); }

private:
    JsonWriter& w;
};

// Puts a block into the frame; false when it did not fit.
template <typename Block>
bool Encode(QVPacketWriter& packet, const Block& block) {
    // FrameFields ignores the result of the single writes, so the packet's overflow state is read
    // once, after the whole block.
    FrameFields f(packet);
    Describe(f, block);
    return !packet.overflowed();
}

template <typename Block>
void Render(JsonWriter& json, const Block& block) {
    DebugFields f(json);
    Describe(f, block);
}

// Both: the bytes are exactly those of Encode.
template <typename Block>
bool EncodeAndRender(QVPacketWriter& packet, JsonWriter& json, const Block& block) {
    // The block is rendered even when it did not fit, so the result speaks for the frame alone.
    bool ok = Encode(packet, block);
    Render(json, block);
    return ok;
}

}  // namespace

// The debug rendering of the frame being built; between frames it is empty.
struct QVTcpDataSend::DebugRendering {
    // Must stay declared before writer, which is constructed on it. The null allocator lets the
    // buffer create its own, and 256 is the initial capacity in bytes, not a limit.
    rapidjson::StringBuffer buf{nullptr, 256};
    JsonWriter writer{buf};
    // Clearing the buffer is not enough: the writer also remembers its nesting and that a root
    // value was written, and must forget both before a new document starts.
    void Reset() {
        buf.Clear();
        writer.Reset(buf);
    }
};

QVTcpDataSend::QVTcpDataSend() : QVTcpDataSend(EngineExportContext()) {}
QVTcpDataSend::QVTcpDataSend(QVExportContext& engine)
    : context(engine),
      registration(engine),
      nameCache(new MethodTextCache()),
      debugJson(new DebugRendering()) {}
// Frees what the constructor allocated. It has to stay below the definition of DebugRendering,
// since delete needs the complete type.
QVTcpDataSend::~QVTcpDataSend() {
    delete nameCache;
    delete debugJson;
}

bool QVTcpDataSend::writeBinaryToBuffer(QVPacketWriter& packet, std::string& text) {
    return packet.writeString(text);
}

// Adds nothing to the debug rendering; the result and the bytes are those of the plain writer.
bool QVTcpDataSend::writeBinaryToBufferWithDebug(QVPacketWriter& packet, std::string& text) {
    return writeBinaryToBuffer(packet, text);
}

bool QVTcpDataSend::writeRootNodeData(QVPacketWriter& packet, QVTraceData* trace, std::string& /*hostIp*/,
                                      int64_t accountId, int64_t appId, int64_t instanceId,
                                      std::string& appName, std::string& hostName, int64_t hostId,
                                      int64_t agentId, int64_t period, std::string& userDir,
                                      std::string& processPath, std::string& parentTaskName,
                                      std::string& physicalSip, int64_t processJvmId) {
    // The new id is stored in the trace itself, so building a frame from the same trace again
    // sends the same id.
    if (trace->trace_id.empty()) trace->trace_id = NewTraceId();
    // The values are matched by position, and the first seven are all integers, so two swapped
    // ones would still compile.
    RootValues values{accountId, appId,    instanceId, hostId,      agentId,        period,     processJvmId,
                      appName,   hostName, userDir,    processPath, parentTaskName, physicalSip};
    return Encode(packet, Root{*trace, values});
}

bool QVTcpDataSend::writeRootNodeDataWithDebug(QVPacketWriter& packet, QVTraceData* trace,
                                               std::string& hostIp, int64_t accountId, int64_t appId,
                                               int64_t instanceId, std::string& appName,
                                               std::string& hostName, int64_t hostId, int64_t agentId,
                                               int64_t period, std::string& userDir, std::string& processPath,
                                               std::string& parentTaskName, std::string& physicalSip,
                                               int64_t processJvmId) {
    // The plain writer first: the rendering then shows the trace_id the frame carries.
    bool ok =
        writeRootNodeData(packet, trace, hostIp, accountId, appId, instanceId, appName, hostName, hostId,
                          agentId, period, userDir, processPath, parentTaskName, physicalSip, processJvmId);
    JsonWriter& w = debugJson->writer;
    w.StartObject();
    // Must list the values in the same order as writeRootNodeData, or the rendering would show
    // other values than the frame.
    RootValues values{accountId, appId,    instanceId, hostId,      agentId,        period,     processJvmId,
                      appName,   hostName, userDir,    processPath, parentTaskName, physicalSip};
    Render(w, Root{*trace, values});
    w.Key("maps");
    w.StartArray();  // the node objects follow; BuildFrame closes the document
    return ok;
}

// BuildFrame does not come through here: it encodes a NodeEntry, made of these same four values
// and the extension tag.
bool QVTcpDataSend::writeChildNodeData(QVPacketWriter& packet, QVNodeData* node, int32_t pid, int32_t level) {
    return Encode(packet, Node{*node, pid, level, *nameCache});
}

bool QVTcpDataSend::writeChildNodeDataWithDebug(QVPacketWriter& packet, QVNodeData* node, int32_t pid,
                                                int32_t level) {
    debugJson->writer.StartObject();  // closed after the node's extension blocks
    return EncodeAndRender(packet, debugJson->writer, Node{*node, pid, level, *nameCache});
}

bool QVTcpDataSend::writeExtinfoBasicData(QVPacketWriter& packet, NodeExtInfo* ext) {
    return Encode(packet, *ext);
}
// The sql_info pointer is dereferenced unchecked, so the caller must know that it is set; the MQ,
// HTTP and task writers ask the same of theirs.
bool QVTcpDataSend::writeExtinfoSqlData(QVPacketWriter& packet, NodeExtInfo* ext) {
    return Encode(packet, *ext->sql_info);
}
bool QVTcpDataSend::writeExtinfoMQData(QVPacketWriter& packet, NodeExtInfo* ext) {
    return Encode(packet, *ext->mq_info);
}
bool QVTcpDataSend::writeExtinfoHttpOrWsData(QVPacketWriter& packet, NodeExtInfo* ext) {
    return Encode(packet, *ext->http_or_ws_info);
}
bool QVTcpDataSend::writeExtinfoTaskData(QVPacketWriter& packet, NodeExtInfo* ext) {
    return Encode(packet, *ext->task_info);
}

// Like the other debug twins below, writes its keys into whatever object is open in debugJson, so
// the node's object must have been started first.
bool QVTcpDataSend::writeExtinfoBasicDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    return EncodeAndRender(packet, debugJson->writer, *ext);
}
bool QVTcpDataSend::writeExtinfoSqlDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    return EncodeAndRender(packet, debugJson->writer, *ext->sql_info);
}
bool QVTcpDataSend::writeExtinfoMQDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    return EncodeAndRender(packet, debugJson->writer, *ext->mq_info);
}
bool QVTcpDataSend::writeExtinfoHttpOrWsDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    return EncodeAndRender(packet, debugJson->writer, *ext->http_or_ws_info);
}
bool QVTcpDataSend::writeExtinfoTaskDataWithDebug(QVPacketWriter& packet, NodeExtInfo* ext) {
    return EncodeAndRender(packet, debugJson->writer, *ext->task_info);
}

// Returns false when the frame overflowed. The rendering is handed out only when debug is set and
// json is not null, and then even for a frame that did not fit.
bool QVTcpDataSend::BuildFrame(QVPacketWriter& p, QVTraceData* trace, const QVIdentitySnapshot& idIn,
                               int64_t appId, int64_t instanceId, bool debug, std::string* json) {
    // The writers take the identity texts by non-const reference but never change them.
    QVIdentitySnapshot& id = const_cast<QVIdentitySnapshot&>(idIn);
    p.reset();
    if (debug) debugJson->Reset();
    // Comes before the walk because every node entry is given this cache.
    nameCache->Refresh();

    p.writeInt8(1);
    p.writeString(javatopic);
    // The host address goes out here, ahead of the root block, which is why writeRootNodeData
    // ignores its own hostIp parameter.
    p.writeString(id.hostIp);
    if (debug) {
        writeRootNodeDataWithDebug(p, trace, id.hostIp, id.accountId, appId, instanceId, id.appName,
                                   id.hostName, id.hostId, id.agentId, id.period, id.userDir, id.processPath,
                                   id.parentTaskName, id.physicalSip, id.processJvmId);
    } else {
        writeRootNodeData(p, trace, id.hostIp, id.accountId, appId, instanceId, id.appName, id.hostName,
                          id.hostId, id.agentId, id.period, id.userDir, id.processPath, id.parentTaskName,
                          id.physicalSip, id.processJvmId);
    }
    // Remembers where the count stands so that it can be corrected after the walk: with a
    // node_count of 5 and 4 entries written, the 5 at this position is overwritten with 4.
    size_t countAt = p.getPos();
    p.writeInt32(trace->node_count);

    int32_t written = WalkExportedNodes(trace, [&](QVNodeData* node, int32_t pid, int32_t level) {
        // Once the packet has overflowed, no further entry is encoded or rendered.
        if (p.overflowed()) return false;
        // The inner braces fill the node part; the tag is derived from the node's extension info.
        NodeEntry entry{{*node, pid, level, *nameCache}, TagOf(node->ext_info)};
        if (debug) {
            EncodeAndRender(p, debugJson->writer, entry);
        } else {
            Encode(p, entry);
        }
        return true;
    });
    // A reader walks exactly node-count entries, so the count must describe what was written,
    // even when the trace lists an identifier it holds no node for.
    if (written != trace->node_count) p.patchInt32(countAt, written);
    // Written raw, without the int32 length that strings carry.
    p.writeRaw(kTrailer, sizeof kTrailer);

    if (debug) {
        // Closes the "maps" array and then the root object, both opened by
        // writeRootNodeDataWithDebug; the text is a complete document only after this.
        debugJson->writer.EndArray();
        debugJson->writer.EndObject();
        if (json) json->assign(debugJson->buf.GetString(), debugJson->buf.GetSize());
        // Must follow the copy into json, since it empties the buffer.
        debugJson->Reset();
    }
    // One check covers the header, the root block, the entries and the trailer, whose own results
    // were ignored above.
    return !p.overflowed();
}

}  // namespace QUORVELLE
