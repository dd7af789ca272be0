// The benchmark's main: runs the cases, shows them as the console reporter does, then prints
// each measure as a ratio to its baseline with the target it must meet.

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// What the table needs from one benchmark case. A default-constructed entry is what results_[...]
// creates the first time a case reports, so median starts false and any first run may fill it.
struct Result {
    double realTime = 0;  // per iteration, in the case's own unit converted to nanoseconds
    // Values as the library finished them: a rate is already per second, and an inverted rate is
    // already seconds per item.
    std::map<std::string, double> counters;
    bool median = false;
};

// Cases registered with UseRealTime report as "BM_RoundTrip_Tzk/real_time", while the table looks
// up "BM_RoundTrip_Tzk". Only that ending is cut, so arguments such as "/threads:8" stay part of
// the key.
std::string baseName(std::string name) {
    std::string const suffix = "/real_time";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    return name;
}

// Keeps the median of repeated runs, or the single run when the case ran once.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(std::vector<Run> const& runs) override {
        // This reporter takes the place of the default one, so without the base call the console
        // would show no case results.
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            bool const median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Mean, standard deviation and other aggregates are dropped here; single repetitions
            // go on and serve until a median arrives.
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            // run_name carries no aggregate suffix, so the repetitions of a case and their median
            // meet in one entry.
            auto& result = results_[baseName(run.run_name.str())];
            // Once a median is stored, a plain run can't overwrite it. Without a median, the last
            // run reported wins.
            if (result.median && !median) continue;
            result.median = median;
            // The adjusted time is in the case's unit and the multiplier is units per second: 12.5
            // us / 1e6 * 1e9 = 12500 ns. Cases in different units can then be compared.
            result.realTime =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            // The entry may hold an earlier repetition, whose counters must not mix with those of
            // this run.
            result.counters.clear();
            for (auto const& [name, counter] : run.counters) result.counters[name] = counter.value;
        }
    }

    // Null when the case did not run, for example when a filter left it out. The pointer is into
    // the map and lasts as long as the reporter.
    Result const* find(std::string const& name) const {
        auto const it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, Result> results_;
};

// One line of the table. The same value function reads both the measured case and its baseline, so
// the two share a unit. The target is only the printed text and met does the judging, so a changed
// limit must be changed in both; an empty met leaves the verdict blank.
struct Row {
    char const* measure;
    char const* unit;
    std::function<double(Result const&)> value;
    std::string name;
    std::string baseline;  // empty: the target is on the value itself
    char const* target;
    std::function<bool(double)> met;
};

double time(Result const& r) {
    return r.realTime;
}
// A counter that holds seconds per item, in nanoseconds as the times are.
std::function<double(Result const&)> secondsCounter(std::string name) {
    return [name](Result const& r) {
        auto const it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : it->second * 1e9;
    };
}
std::function<double(Result const&)> counter(std::string name) {
    return [name](Result const& r) {
        auto const it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : it->second;
    };
}

void printTable(RatioReporter const& reporter) {
    auto const ns = [](double t) { return t / 1e3; };  // shown in microseconds
    std::string const chain = "BM_CommandLineChain/commands:";
    std::vector<Row> const rows = {
        {"round trip vs bare handoff", "us", time, "BM_RoundTrip_Tzk", "BM_RoundTrip_Bare",
         "<= 1.5", [](double r) { return r <= 1.5; }},
        {"round trip vs Asio post", "us", time, "BM_RoundTrip_Tzk", "BM_RoundTrip_AsioPost", "-",
         nullptr},
        {"wake-up vs ping-pong", "us", time, "BM_WakeUp_Tzk", "BM_WakeUp_PingPong", "<= 1.5",
         [](double r) { return r <= 1.5; }},
        {"throughput 1 thread vs Asio post, replies", "k/s", counter("items_per_second"),
         "BM_Throughput_Tzk/threads:1", "BM_Throughput_AsioPost/threads:1", ">= 0.4",
         [](double r) { return r >= 0.4; }},
        {"throughput 1 thread vs bare, replies", "k/s", counter("items_per_second"),
         "BM_Throughput_Tzk/threads:1", "BM_Throughput_BareReply/threads:1", "-", nullptr},
        {"throughput 1 thread vs bare, no reply", "k/s", counter("items_per_second"),
         "BM_Throughput_Tzk/threads:1", "BM_Throughput_Bare/threads:1", "-", nullptr},
        {"throughput 4 threads vs Asio post, replies", "k/s", counter("items_per_second"),
         "BM_Throughput_Tzk/threads:4", "BM_Throughput_AsioPost/threads:4", "-", nullptr},
        {"throughput 8 threads vs Asio post, replies", "k/s", counter("items_per_second"),
         "BM_Throughput_Tzk/threads:8", "BM_Throughput_AsioPost/threads:8", "-", nullptr},
        {"throughput 8 threads vs bare, replies", "k/s", counter("items_per_second"),
         "BM_Throughput_Tzk/threads:8", "BM_Throughput_BareReply/threads:8", "-", nullptr},
        {"throughput 8 threads vs 1 thread", "k/s", counter("items_per_second"),
         "BM_Throughput_Tzk/threads:8", "BM_Throughput_Tzk/threads:1", ">= 1.0",
         [](double r) { return r >= 1.0; }},
        {"heap per queued packet", "B", counter("bytes_per_packet"), "BM_Heap_QueuedPacket", "",
         "<= 512", [](double v) { return v <= 512; }},
        {"allocations per deliver", "", counter("allocs_per_deliver"), "BM_Heap_QueuedPacket", "",
         "-", nullptr},
        {"allocations per round trip vs bare", "", counter("allocs_per_round_trip"),
         "BM_Allocs_RoundTrip_Tzk", "BM_Allocs_RoundTrip_Bare", "TZK <= 20", nullptr},
        {"allocations per unsubscribed publication", "", counter("allocs_per_publication"),
         "BM_Publish_Unsubscribed", "", "== 0", [](double v) { return v == 0; }},
        {"cancel by id, depth 100k vs 1k", "us", time, "BM_Cancel_Tzk/depth:100000",
         "BM_Cancel_Tzk/depth:1000", "<= 2.0", [](double r) { return r <= 2.0; }},
        {"cancel by id, depth 10k vs 1k", "us", time, "BM_Cancel_Tzk/depth:10000",
         "BM_Cancel_Tzk/depth:1000", "-", nullptr},
        {"per packet, depth 10000 vs 10", "us", secondsCounter("per_packet"),
         "BM_Depth_Tzk/depth:10000", "BM_Depth_Tzk/depth:10", "<= 1.2",
         [](double r) { return r <= 1.2; }},
        {"per command, 100000-line vs 10", "us", secondsCounter("per_command"),
         chain + "100000/journal:0/crash_handler:0", chain + "10/journal:0/crash_handler:0",
         "<= 1.5", [](double r) { return r <= 1.5; }},
    };
    std::printf("\n%-42s %14s %14s %8s %10s %s\n", "measure", "TZK", "baseline", "ratio", "target",
                "met");
    for (auto const& row : rows) {
        Result const* measured = reporter.find(row.name);
        Result const* base = row.baseline.empty() ? nullptr : reporter.find(row.baseline);
        // An empty baseline is a valid row, so a null base means "not run" only when the row names
        // one.
        if (measured == nullptr || (!row.baseline.empty() && base == nullptr)) {
            std::printf("%-42s %14s\n", row.measure, "(not run)");
            continue;
        }
        // The unit is a char pointer; building a string makes this compare the text and not the
        // addresses.
        bool const isTime = row.unit == std::string("us");
        bool const isRate = row.unit == std::string("k/s");
        // Scales for display only: 250000 items per second prints as 250.00 k/s, while bytes and
        // counts print unchanged. Targets and ratios use the unscaled values.
        auto const shown = [&](double v) { return isTime ? ns(v) : isRate ? v / 1e3 : v; };
        double const v = row.value(*measured);
        char text[64];
        std::snprintf(text, sizeof text, "%.2f %s", shown(v), row.unit);
        if (base == nullptr) {
            bool const met = row.met && row.met(v);
            std::printf("%-42s %14s %14s %8s %10s %s\n", row.measure, text, "", "", row.target,
                        row.met ? (met ? "yes" : "NO") : "");
            continue;
        }
        double const b = row.value(*base);
        // Measured over baseline, so 3000 ns against 2000 ns gives 1.50. For times lower is
        // better, for rates higher. A zero baseline gives 0 instead of a division by zero.
        double const ratio = b == 0 ? 0 : v / b;
        char baseText[64];
        std::snprintf(baseText, sizeof baseText, "%.2f %s", shown(b), row.unit);
        bool met = row.met && row.met(ratio);
        char const* metText = row.met ? (met ? "yes" : "NO") : "";
        // The row whose target text starts with 'T' shows a ratio but is judged on the measured
        // value: 18 allocations against 3 prints 6.00 and "yes". Another target text starting with
        // 'T' and having no met function would get this same limit of 20.
        if (!row.met && row.target[0] == 'T') metText = v <= 20 ? "yes" : "NO";
        std::printf("%-42s %14s %14s %8.2f %10s %s\n", row.measure, text, baseText, ratio,
                    row.target, metText);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever remains is a mistyped
    // option and ends the program before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Printed after all cases have run, since a row may need two of them. A missed target shows as
    // "NO" in the table and leaves the exit status at 0.
    printTable(reporter);
    return 0;
}
