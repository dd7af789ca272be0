/*
 * Keeps named switches, each with a default and a current value, in a map under one mutex.
 * Registration adds a switch, tests override its value, and queries read it. A reset returns the
 * values to their defaults but keeps the entries, so nothing has to be registered again.
 */
#include "services/Features.hpp"

#include <map>
#include <mutex>
#include <string>

#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

struct Feature {
    bool defaultValue = false;
    bool value = false;
};
struct Features {
    std::mutex mutex;
    std::map<std::string, Feature> features;
};
// Never destroyed: the library registers its features while it is loaded.
Features& features() {
    static auto* const f = new Features;
    return *f;
}

tzkhost::testing::ResetRegistration const resetFeatures([] {
    std::lock_guard lock(features().mutex);
    for (auto& [name, f] : features().features) f.value = f.defaultValue;
});

}  // namespace

void svRegisterFeature(char const* name, int defaultValue, svFeatureChangeCallback, void*) {
    // Building a std::string from a null pointer is undefined, so null is replaced first.
    std::string const key = name ? name : "";
    {
        std::lock_guard lock(features().mutex);
        // An entry that already exists keeps its default and its value, so registering twice
        // changes nothing. A nonzero default, such as 2, counts as true.
        features().features.try_emplace(key, Feature{defaultValue != 0, defaultValue != 0});
    }
    tzkhost::testing::Journal::append([&] { return "feature register " + key; });
}

bool svIsFeatureEnabled(char const* name) {
    std::lock_guard lock(features().mutex);
    auto it = features().features.find(name ? name : "");
    // A name that is not in the map reads as off.
    return it != features().features.end() && it->second.value;
}

namespace tzkhost::testing {

void setFeatureEnabled(std::string const& name, bool on) {
    std::lock_guard lock(features().mutex);
    // A name that is not there yet is added with a default of false, so the next reset switches it
    // off.
    features().features[name].value = on;
}

bool isFeatureRegistered(std::string const& name) {
    std::lock_guard lock(features().mutex);
    return features().features.count(name) != 0;
}

}  // namespace tzkhost::testing
