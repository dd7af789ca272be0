#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "cppmicroservices/LDAPFilter.hpp"
#include "cppmicroservices/ServiceProperties.hpp"
#include "foundation/HostExport.hpp"

namespace cppmicroservices {

namespace detail {
struct Registration;
struct ContextState;
}  // namespace detail

// A reference to one registered service of interface S; empty when default-made.
template <class S>
class ServiceReference {
  public:
    ServiceReference() = default;
    explicit ServiceReference(std::shared_ptr<detail::Registration const> registration)
        : registration_(std::move(registration)) {}
    explicit operator bool() const { return registration_ != nullptr; }
    std::shared_ptr<detail::Registration const> const& registration() const {
        return registration_;
    }

  private:
    std::shared_ptr<detail::Registration const> registration_;
};

// A bundle's view of the in-process service registry. Every operation of a context that is no
// longer valid throws std::runtime_error "The bundle context is no longer valid".
class TZKHOST_API BundleContext {
  public:
    explicit BundleContext(std::shared_ptr<detail::ContextState> state);

    explicit operator bool() const;

    template <class S>
    void RegisterService(std::shared_ptr<S> service, ServiceProperties properties = {}) {
        registerErased(typeid(S).name(), std::shared_ptr<void>(service, service.get()),
                       std::move(properties));
    }

    // The references of the services of interface S that match the filter text, in order of
    // registration; throws std::invalid_argument for a malformed filter.
    template <class S>
    std::vector<ServiceReference<S>> GetServiceReferences(std::string const& filter = {}) const {
        std::vector<ServiceReference<S>> refs;
        for (auto& registration : findErased(typeid(S).name(), LDAPFilter(filter))) {
            refs.emplace_back(std::move(registration));
        }
        return refs;
    }

    template <class S>
    std::shared_ptr<S> GetService(ServiceReference<S> const& ref) const {
        return std::static_pointer_cast<S>(serviceErased(ref.registration()));
    }

  private:
    void registerErased(std::string interfaceName, std::shared_ptr<void> service,
                        ServiceProperties properties);
    std::vector<std::shared_ptr<detail::Registration const>> findErased(
        std::string const& interfaceName, LDAPFilter const& filter) const;
    std::shared_ptr<void> serviceErased(
        std::shared_ptr<detail::Registration const> const& registration) const;
    void checkValid() const;

    std::shared_ptr<detail::ContextState> state_;
};

// An installed bundle; the framework is the system bundle whose context reaches the registry.
class TZKHOST_API Bundle {
  public:
    Bundle(std::string location, std::shared_ptr<detail::ContextState> state);
    std::string GetLocation() const { return location_; }
    BundleContext GetBundleContext() const { return BundleContext(state_); }

  private:
    std::string location_;
    std::shared_ptr<detail::ContextState> state_;
};

}  // namespace cppmicroservices
