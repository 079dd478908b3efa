/*
 * Files benchmark results under their names, reduces each to one number and prints the ratios
 * built from them. runAndPrint drives this: the reporter collects during the run, then the
 * caller's function looks numbers up by name prefix and adds entries, which are printed last. A
 * missing number travels as NaN from lookup through division to the output, so a filtered-out
 * benchmark gives an absent figure instead of stopping the program.
 */
#include "BenchRatios.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace benchratios {

double median(std::vector<double> values) {
    if (values.empty()) return kAbsent;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // 1, 2, 3, 10 give (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Collector::Collector(Pick pick)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), pick_(pick) {}

void Collector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& r : runs) {
        // Skipped before the lookup below, which would create an entry; a benchmark whose runs all
        // failed therefore stays unknown to find().
        if (r.error_occurred) continue;
        // Aggregates carry the name of their runs; only the median is kept of them.
        Bench& b = benches_[r.run_name.str()];
        if (r.run_type == Run::RT_Iteration) {
            // Per iteration and in the benchmark's own time unit, so two times compare only when
            // they share that unit.
            b.time.runs.push_back(r.GetAdjustedRealTime());
            for (const auto& [name, c] : r.counters) b.counters[name].runs.push_back(c.value);
        } else if (r.aggregate_name == "median") {
            b.time.median = r.GetAdjustedRealTime();
            for (const auto& [name, c] : r.counters) b.counters[name].median = c.value;
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

double Collector::pick(const Samples& s) const {
    if (s.runs.empty()) return s.median;  // only the aggregates were reported
    std::vector<double> v = s.runs;
    std::sort(v.begin(), v.end());
    if (pick_ == Pick::Best) return v.front();
    if (!absent(s.median)) return s.median;
    // One run gives index 0; four runs without an aggregate would give index 1, the lower middle.
    return v[(v.size() - 1) / 2];  // Google Benchmark makes no median of fewer than two runs
}

// End the prefix with a slash to match one benchmark: "requests/t20" would also match
// "requests/t200/...".
const Collector::Bench* Collector::find(const std::string& prefix) const {
    for (const auto& [name, b] : benches_)
        if (name.compare(0, prefix.size(), prefix) == 0) return &b;
    return nullptr;
}

double Collector::time(const std::string& prefix) const {
    const Bench* b = find(prefix);
    return b ? pick(b->time) : kAbsent;
}

double Collector::counter(const std::string& prefix, const std::string& name) const {
    const Bench* b = find(prefix);
    if (!b) return kAbsent;
    auto it = b->counters.find(name);
    return it == b->counters.end() ? kAbsent : pick(it->second);
}

void Ratios::quotient(const std::string& name, const std::string& text, double numerator, double denominator,
                      Goal op, double goal) {
    // A denominator that is itself a difference of two measurements can come out at zero or below;
    // that becomes absent, not an infinite or negative ratio.
    double v =
        absent(numerator) || absent(denominator) || denominator <= 0 ? kAbsent : numerator / denominator;
    figure(name, text, v, op, goal);
}

void Ratios::figure(const std::string& name, const std::string& text, double value, Goal op, double goal) {
    entries_.push_back({area_ + "/" + name, text, value, op, goal});
}

namespace {

const char* opText(Goal op) { return op == Goal::AtMost ? "<=" : op == Goal::AtLeast ? ">=" : "-"; }

const char* status(double value, Goal op, double goal) {
    // Tested first because NaN fails both comparisons below and would be reported as a miss.
    if (absent(value)) return "absent";
    if (op == Goal::None) return "info";
    return (op == Goal::AtMost ? value <= goal : value >= goal) ? "ok" : "miss";
}

}  // namespace

void Ratios::print(const char* heading) const {
    std::printf("\n%s\n", heading);
    for (const Entry& e : entries_) {
        const char* st = status(e.value, e.op, e.goal);
        if (absent(e.value))
            std::printf("  %-46s %9s", e.text.c_str(), "-");
        else
            std::printf("  %-46s %9.3f", e.text.c_str(), e.value);
        if (e.op != Goal::None) std::printf("  (goal %s %g) %s", opText(e.op), e.goal, st);
        std::printf("\n");
    }
    for (const Entry& e : entries_) {
        // Whatever is not set stays "-", so the number of fields in a line does not change.
        char value[32] = "-", goal[32] = "-";
        if (!absent(e.value)) std::snprintf(value, sizeof value, "%.3f", e.value);
        if (e.op != Goal::None) std::snprintf(goal, sizeof goal, "%g", e.goal);
        std::printf("RATIO %s %s %s %s %s\n", e.name.c_str(), value, opText(e.op), goal,
                    status(e.value, e.op, e.goal));
    }
    std::fflush(stdout);
}

int runAndPrint(int argc, char** argv, const std::string& area, const char* heading,
                const std::function<void(const Collector& runs, Ratios& ratios)>& figures, Pick pick) {
    benchmark::Initialize(&argc, argv);
    Collector runs(pick);
    benchmark::RunSpecifiedBenchmarks(&runs);
    Ratios ratios(area);
    figures(runs, ratios);
    ratios.print(heading);
    benchmark::Shutdown();
    // A missed goal or an absent figure shows only in the status field, not in the exit code.
    return 0;
}

}  // namespace benchratios
