#include "nvutil/vm/VirtualMachine.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/usm/Detail.hpp"
#include "nvutil/bvn/Factory.hpp"
#include "nvutil/contextmgr/ContextRegistry.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::vm {

// Always made by makeVirtualMachine, so a scope's raw pointer leads back to its owners.
class VirtualMachine : public std::enable_shared_from_this<VirtualMachine> {
  public:
    VirtualMachine(contextmgr::WylID w, contextmgr::BvnID b) : wylid(w), bvn(b) {}
    ~VirtualMachine() { end(); }

    // Runs the deleters of the stored entries, newest first, outside the storage lock so that
    // a deleter may use the storage of other machines.
    void end() {
        std::vector<std::pair<Key, foundation::usm::Holder>> entries;
        {
            std::lock_guard lock(mutex);
            entries = std::move(storage);
            storage.clear();
        }
        while (!entries.empty()) {
            entries.pop_back();
        }
    }

    using Key = std::pair<uint64_t, std::string>;

    // The machine's own event manager, made on first request.
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> getEventMgr() {
        std::lock_guard lock(mutex);
        if (!eventMgr) eventMgr = nvutil::eventmgr::createLocalEventMgr(bvn);
        return eventMgr;
    }

    contextmgr::WylID const wylid;
    contextmgr::BvnID const bvn;
    std::mutex mutex;  // guards storage and eventMgr
    std::vector<std::pair<Key, foundation::usm::Holder>> storage;
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> eventMgr;
};

namespace {
// Read on every run and event: the initial-exec model reads it at a fixed offset from the thread
// pointer, without a call (the library is loaded with the program, or early enough to fit).
[[gnu::tls_model("initial-exec")]] thread_local VirtualMachine* current = nullptr;
}  // namespace

std::shared_ptr<VirtualMachine> makeVirtualMachine(contextmgr::WylID wylid, contextmgr::BvnID bvn) {
    return std::make_shared<VirtualMachine>(wylid, bvn);
}

VirtualMachineScope::VirtualMachineScope(contextmgr::WylID wylid, contextmgr::BvnID bvn)
    : VirtualMachineScope(makeVirtualMachine(wylid, bvn)) {}

VirtualMachineScope::VirtualMachineScope(std::shared_ptr<VirtualMachine> vm)
    : vm_(std::move(vm)), previous_(current) {
    current = vm_.get();
}

VirtualMachineScope::~VirtualMachineScope() {
    current = previous_;
    // When this guard held the last owner the machine ends here; its entries' deleters run
    // while no scope of it is current on this thread any more.
    vm_.reset();
}

VirtualMachine* currentVirtualMachine() {
    return current;
}

contextmgr::WylID wylidOf(VirtualMachine const& vm) {
    return vm.wylid;
}

}  // namespace nvutil::vm

namespace bvn {

std::shared_ptr<LocalBVN> Factory::getCurrentLocalBVN() {
    auto* vm = nvutil::vm::current;
    if (vm == nullptr) return {};
    return std::make_shared<LocalBVN>(vm->getEventMgr(), vm->shared_from_this());
}

}  // namespace bvn

namespace nvutil::contextmgr {

boost::optional<BvnID> ContextRegistry::getActiveBvnID() {
    if (auto* vm = nvutil::vm::current) return vm->bvn;
    return boost::none;
}

WylID ContextRegistry::getWylID() {
    if (auto* vm = nvutil::vm::current) return vm->wylid;
    return BlessedWylID;
}

}  // namespace nvutil::contextmgr

namespace foundation::usm {

namespace {
std::atomic<uint64_t> nextID{1};
}  // namespace

uint64_t Detail<scope::Bvn>::getNextID(std::type_info const&) {
    return nextID++;
}

bool Detail<scope::Bvn>::isRequiredContextActive() {
    return nvutil::vm::current != nullptr;
}

bool Detail<scope::Bvn>::insert(uint64_t key, std::type_info const& type, Holder&& entry) {
    auto* vm = nvutil::vm::current;
    if (vm == nullptr) {
        tzkhost::testing::Journal::append("usm insert refused: no scope");
        return false;
    }
    nvutil::vm::VirtualMachine::Key k{key, type.name()};
    std::lock_guard lock(vm->mutex);
    for (auto const& e : vm->storage) {
        if (e.first == k) {
            tzkhost::testing::Journal::append("usm insert refused: present");
            return false;
        }
    }
    vm->storage.emplace_back(std::move(k), std::move(entry));
    tzkhost::testing::Journal::append("usm insert");
    return true;
}

void* Detail<scope::Bvn>::find(uint64_t key, std::type_info const& type) {
    auto* vm = nvutil::vm::current;
    if (vm == nullptr) return nullptr;
    nvutil::vm::VirtualMachine::Key k{key, type.name()};
    std::lock_guard lock(vm->mutex);
    for (auto const& e : vm->storage) {
        if (e.first == k) return e.second.get();
    }
    return nullptr;
}

}  // namespace foundation::usm
