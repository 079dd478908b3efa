#pragma once
// Builds traces with exactly known content for the exporter tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/quorvelleagent.h"
#include "core/quorvelleapp.h"
#include "core/qvidentitysnapshot.h"

namespace exporttest {

using QUORVELLE::QVNodeData;
using QUORVELLE::QVTraceData;

// Symbol texts the fixtures' identifiers resolve to: 11-13 com.x.A run ()V, 21-23 com.x.B call (I)I.
inline void RegisterNames() {
    auto* app = QUORVELLE::QVAgentAPP::Instance();
    app->InsertMethodNameToMap(11, "com.x.A");
    app->InsertMethodNameToMap(12, "run");
    app->InsertMethodNameToMap(13, "()V");
    app->InsertMethodNameToMap(21, "com.x.B");
    app->InsertMethodNameToMap(22, "call");
    app->InsertMethodNameToMap(23, "(I)I");
}

// Appends node `nid` (it lands at nodes[nid - 1]; gaps are filled with null entries).
inline QVNodeData* AddNode(QVTraceData* t, int32_t nid, int32_t cls = 0, int32_t method = 0,
                           int32_t desc = 0) {
    if (t->nodes.size() < static_cast<size_t>(nid)) t->nodes.resize(nid, nullptr);
    auto* n = new QVNodeData();
    n->nid = nid;
    n->is_root = nid == 1;
    n->class_name = cls;
    n->method_name = method;
    n->method_desc = desc;
    n->level = nid == 1 ? 1 : 0;
    t->nodes[nid - 1] = n;
    return n;
}

inline void List(QVTraceData* t, int32_t parent, std::initializer_list<int32_t> ids) {
    auto& l = t->children[parent];
    l.insert(l.end(), ids.begin(), ids.end());
    t->node_count += static_cast<int32_t>(ids.size());
}

inline QUORVELLE::NodeExtInfo* Ext(QVNodeData* n) {
    if (!n->ext_info) n->ext_info = new QUORVELLE::NodeExtInfo();
    return n->ext_info;
}

inline QUORVELLE::TextList* Texts(std::initializer_list<const char*> v) {
    auto* l = new QUORVELLE::TextList();
    for (const char* s : v) l->emplace_back(s);
    return l;
}

// Gives `e` a SQL record of database `dbn` with the two statement lists (null: absent), each with
// the count the record claims for it, which may differ from the list's size.
inline QUORVELLE::SqlInfo* Sql(QUORVELLE::NodeExtInfo* e, const char* dbn, QUORVELLE::TextList* ps,
                               int32_t psCount, QUORVELLE::TextList* patternPs, int32_t patternCount) {
    auto* sql = e->sql_info = new QUORVELLE::SqlInfo();
    sql->dbn = dbn;
    sql->ps = ps;
    sql->ps_count = psCount;
    sql->pattern_ps = patternPs;
    sql->pattern_ps_count = patternCount;
    return sql;
}

// A trace with a root node only and a trace_id, so frames are reproducible.
inline QVTraceData* RootOnly(const char* traceId = "trace-1") {
    auto* t = new QVTraceData();
    t->trace_id = traceId;
    t->coll_time = 1700000000123;
    AddNode(t, 1, 11, 12, 13);
    List(t, 1, {1});
    return t;
}

inline QUORVELLE::QVIdentitySnapshot Identity() {
    QUORVELLE::QVIdentitySnapshot id;
    id.hostIp = "10.0.0.5";
    id.hostName = "host-a";
    id.appName = "shop";
    id.accountId = 7;
    id.hostId = 8;
    id.agentId = 9;
    id.period = -1;
    id.userDir = "/srv";
    id.processPath = "/usr/bin/java";
    id.parentTaskName = "parent";
    id.physicalSip = "10.0.0.6";
    id.processJvmId = 4242;
    return id;
}

// Bytes from "01 0a ff" style text.
inline std::string Hex(const char* text) {
    std::string out;
    int hi = -1;
    for (const char* p = text; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            v = *p - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

}  // namespace exporttest
