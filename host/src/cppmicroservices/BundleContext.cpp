/*
 * Registers services under an interface name and finds them again by name and filter, with their
 * types erased to void pointers. Contexts share a state object whose flag can be switched off, and
 * registering, finding and fetching check it first and throw once it is off. The registrations
 * themselves sit in the process-wide registry, under its mutex.
 */
#include "cppmicroservices/BundleContext.hpp"

#include <stdexcept>

#include "Registry.hpp"

namespace cppmicroservices {

BundleContext::BundleContext(std::shared_ptr<detail::ContextState> state)
    : state_(std::move(state)) {}

BundleContext::operator bool() const {
    // A context without a state counts as invalid too.
    return state_ && state_->valid.load();
}

void BundleContext::checkValid() const {
    if (!*this) throw std::runtime_error("The bundle context is no longer valid");
}

void BundleContext::registerErased(std::string interfaceName, std::shared_ptr<void> service,
                                   ServiceProperties properties) {
    checkValid();
    if (!service) throw std::invalid_argument("cannot register an empty service");
    // Made const and shared, so what findErased returns stays usable without the lock, even after
    // the registry has been cleared.
    auto registration = std::make_shared<detail::Registration const>(
        detail::Registration{std::move(interfaceName), std::move(service), std::move(properties)});
    detail::Registry& r = detail::registry();
    std::lock_guard lock(r.mutex);
    r.registrations.push_back(std::move(registration));
}

std::vector<std::shared_ptr<detail::Registration const>> BundleContext::findErased(
    std::string const& interfaceName, LDAPFilter const& filter) const {
    checkValid();
    std::vector<std::shared_ptr<detail::Registration const>> found;
    detail::Registry& r = detail::registry();
    std::lock_guard lock(r.mutex);
    for (auto const& registration : r.registrations) {
        if (registration->interfaceName == interfaceName && filter.Match(registration->properties))
            found.push_back(registration);
    }
    return found;
}

std::shared_ptr<void> BundleContext::serviceErased(
    std::shared_ptr<detail::Registration const> const& registration) const {
    checkValid();
    // A null registration yields a null service rather than an exception.
    return registration ? registration->service : nullptr;
}

Bundle::Bundle(std::string location, std::shared_ptr<detail::ContextState> state)
    : location_(std::move(location)), state_(std::move(state)) {}

}  // namespace cppmicroservices
