// What every benchmark program of the project shares: Google Benchmark's console table, kept so
// that each figure can be taken as a ratio against a floor or a peer of the same run, and one
// line format for those ratios that scripts/bench collects:
//
//   RATIO <name> <value> <op> <goal> <status>
//
// <name> has no spaces (<area>/<what>/<floor or peer>); <op> is "<=", ">=" or "-" (no goal, the
// figure is only reported); <goal> is a number or "-"; <status> is "ok", "miss", "info" (no goal)
// or "absent" (a benchmark the figure needs did not run; <value> is then "-").
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchratios {

// A figure whose benchmark did not run (filtered out, or failed).
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();
inline bool absent(double v) { return std::isnan(v); }

// The middle value (the mean of the two middle ones for an even count); kAbsent for none.
double median(std::vector<double> values);

// Which run stands for a benchmark that ran more than once (--benchmark_repetitions).
enum class Pick {
    Median,  // the median of the repetitions; the one run without repetitions
    Best,    // the fastest repetition, the one least disturbed by other load
};

// The console table, plus each benchmark's per-iteration real time and counters by name.
class Collector : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that piped output stays plain text.
    explicit Collector(Pick pick = Pick::Median);

    void ReportRuns(const std::vector<Run>& runs) override;

    // The first benchmark (in name order) whose name starts with prefix: its real time per
    // iteration, or one of its counters; kAbsent when no such benchmark ran without error.
    double time(const std::string& prefix) const;
    double counter(const std::string& prefix, const std::string& name) const;

private:
    struct Samples {
        std::vector<double> runs;  // one a repetition
        double median = kAbsent;   // the median aggregate, when Google Benchmark made one
    };
    struct Bench {
        Samples time;
        std::map<std::string, Samples> counters;
    };
    double pick(const Samples& s) const;
    const Bench* find(const std::string& prefix) const;

    Pick pick_;
    std::map<std::string, Bench> benches_;
};

enum class Goal { AtMost, AtLeast, None };

// The figures of one program, printed together at its end.
class Ratios {
public:
    explicit Ratios(std::string area) : area_(std::move(area)) {}

    // numerator / denominator; absent when either is, or the denominator is not above 0.
    void quotient(const std::string& name, const std::string& text, double numerator, double denominator,
                  Goal op = Goal::None, double goal = 0);
    // A figure computed by the benchmark itself (a counter of its run), possibly absent.
    void figure(const std::string& name, const std::string& text, double value, Goal op = Goal::None,
                double goal = 0);

    // A heading, one human line a figure, then the RATIO lines.
    void print(const char* heading) const;

private:
    struct Entry {
        std::string name, text;
        double value;
        Goal op;
        double goal;
    };
    std::string area_;
    std::vector<Entry> entries_;
};

// A program's main after its benchmarks are registered: runs those the command line selects into
// the console table, lets figures() add the program's ratios (and print any lines of its own),
// prints them under heading and returns the exit code.
int runAndPrint(int argc, char** argv, const std::string& area, const char* heading,
                const std::function<void(const Collector& runs, Ratios& ratios)>& figures,
                Pick pick = Pick::Median);

}  // namespace benchratios
