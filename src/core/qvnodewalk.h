#pragma once
// The exported nodes of a trace, in export order, with the parent identifier and level each is
// sent with. The TCP frame and the JSON document both walk a trace through here, so the two
// forms always report the same tree. Called on the thread that owns the trace; no lock, no
// allocation.
#include <cstddef>
#include <cstdint>

#include "core/quorvelleagent.h"

namespace QUORVELLE {

// Calls visit(node, pid, level) for each exported node: every identifier i listed under a parent
// p in `children` (parents ascending, each list in order) that names a node. The root (listed as
// 1) goes with pid 0 and level 1 and keeps its stored level; any other node gets its parent's
// stored level plus one, stored back into the node, so a parent's level is known before its
// children are visited. visit returns false to stop the walk. Returns the nodes visited.
template <typename Visit>
int32_t WalkExportedNodes(QVTraceData* trace, Visit&& visit) {
    int32_t visited = 0;
    const size_t n = trace->nodes.size();
    for (const auto& entry : trace->children) {
        const int32_t parent = entry.first;
        for (int32_t i : entry.second) {
            if (i < 1 || static_cast<size_t>(i) > n) continue;
            QVNodeData* node = trace->nodes[i - 1];
            if (node == nullptr) continue;
            int32_t pid = 0;
            int32_t level = 1;
            if (i != 1) {
                QVNodeData* up =
                    (parent >= 1 && static_cast<size_t>(parent) <= n) ? trace->nodes[parent - 1] : nullptr;
                level = (up ? up->level : 0) + 1;
                node->level = level;
                pid = parent;
            }
            ++visited;
            if (!visit(node, pid, level)) return visited;
        }
    }
    return visited;
}

}  // namespace QUORVELLE
