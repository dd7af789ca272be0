/*
 * Keeps a nesting depth for each thread and offers it to Boost.Log as an attribute value. The
 * outer attribute is a handle that forwards to an impl, whose mutex guards the map from thread id
 * to depth. An increase and its decrease must run on the same thread, since both look up the
 * caller's own entry.
 */
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/log/attributes/attribute_value_impl.hpp>

#include "foundation/log/IndentAttribute.hpp"

namespace foundation::log::detail {

class indent_attribute::impl : public boost::log::attribute::impl {
  public:
    boost::log::attribute_value get_value() override {
        // The value is fixed at the calling thread's depth at this moment; later changes do not
        // alter it.
        return boost::log::attributes::make_attribute_value(depth());
    }

    void increase() {
        std::lock_guard lock(mutex_);
        ++depths_[std::this_thread::get_id()];
    }

    void decrease() {
        std::lock_guard lock(mutex_);
        auto const it = depths_.find(std::this_thread::get_id());
        // A decrease without an entry does nothing, so the unsigned count cannot wrap below 0.
        // Going from 2 to 1 keeps the entry, going from 1 to 0 erases it.
        if (it != depths_.end() && --it->second == 0) depths_.erase(it);
    }

    unsigned depth() {
        std::lock_guard lock(mutex_);
        auto const it = depths_.find(std::this_thread::get_id());
        return it == depths_.end() ? 0u : it->second;
    }

  private:
    std::mutex mutex_;
    // Only threads inside at least one scope have an entry.
    std::unordered_map<std::thread::id, unsigned> depths_;
};

indent_attribute::indent_attribute() : boost::log::attribute(new impl) {}

indent_attribute::indent_attribute(boost::log::attributes::cast_source const& source)
    : boost::log::attribute(source.as<impl>()) {}

void indent_attribute::increase() {
    static_cast<impl*>(get_impl())->increase();
}

void indent_attribute::decrease() {
    static_cast<impl*>(get_impl())->decrease();
}

unsigned indent_attribute::depth() const {
    return static_cast<impl*>(get_impl())->depth();
}

}  // namespace foundation::log::detail
