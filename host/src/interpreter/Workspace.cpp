/*
 * Keeps the variables of a workspace by name under that workspace's own mutex and hands them out
 * as copies. The current workspace is looked up in the shared State under the State's mutex
 * instead. Arrays taken over by adoptArray belong to the workspace and are destroyed with it.
 */
#include "interpreter/Workspace.hpp"

#include "interpreter/State.hpp"

inWorkSpace_tag::~inWorkSpace_tag() {
    for (vxArray* a : adopted_) matrix::destroyArray(a);
}

std::optional<arrays::ArrayData> inWorkSpace_tag::getVariable(std::u16string const& name) const {
    std::lock_guard lock(mutex_);
    auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
}

void inWorkSpace_tag::setVariable(std::u16string const& name, arrays::ArrayData value) {
    std::lock_guard lock(mutex_);
    variables_[name] = std::move(value);
}

bool inWorkSpace_tag::hasVariable(std::u16string const& name) const {
    std::lock_guard lock(mutex_);
    return variables_.count(name) != 0;
}

std::vector<std::u16string> inWorkSpace_tag::variableNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> names;
    for (auto const& [name, value] : variables_) names.push_back(name);
    return names;
}

// Only the variables go; adopted arrays live on until the destructor, so pointers to them stay
// valid.
void inWorkSpace_tag::clear() {
    std::lock_guard lock(mutex_);
    variables_.clear();
}

void inWorkSpace_tag::adoptArray(std::u16string const& name, vxArray* array) {
    std::lock_guard lock(mutex_);
    // The scope mark makes adoption happen once: adopting the same array under a second name
    // stores its data again but does not list it twice, which would destroy it twice.
    if (array->scope == 0) {
        array->scope = 1;
        adopted_.push_back(array);
    }
    variables_[name] = array->data;
}

// The caller shares ownership, so the workspace outlives a resetState that replaces it.
std::shared_ptr<inWorkSpace_tag> inGetCurrentWorkSpacePointer() {
    auto& s = interpreter::detail::state();
    std::lock_guard lock(s.mutex);
    return s.currentWorkspace;
}

ICustomWorkspace::~ICustomWorkspace() = default;

CustomWorkspace::CustomWorkspace(ICustomWorkspace const* wrapped) : wrapped_(wrapped) {}

inWorkSpace_tag* CustomWorkspace::getWorkspace() const {
    return wrapped_ != nullptr ? wrapped_->getWorkspace() : nullptr;
}

namespace interpreter {
OwnedCustomWorkspace::OwnedCustomWorkspace() : workspace_(std::make_unique<inWorkSpace_tag>()) {}
}  // namespace interpreter
