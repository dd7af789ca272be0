#pragma once

#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "tzk/Export.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// The settings from which a plugin is built for one packet. All but the copy operations are
// inline: the options travel with each packet from the delivery into its plugin.
class TZK_API PluginOptions {
  public:
    PluginOptions(boost::shared_ptr<cmddistributor::IIP const> iip, IDType id, WylID wylid,
                  WhenToDequeue dequeueMode, std::u16string name)
        : iip_(std::move(iip)),
          id_(id),
          wylid_(wylid),
          dequeueMode_(dequeueMode),
          name_(std::move(name)) {}
    PluginOptions(PluginOptions const& other);
    PluginOptions(PluginOptions&& other) noexcept = default;
    PluginOptions& operator=(PluginOptions const& other);
    PluginOptions& operator=(PluginOptions&& other) noexcept = default;
    ~PluginOptions() = default;

    // The packet to run; may be empty.
    boost::shared_ptr<cmddistributor::IIP const> const& getIIP() const { return iip_; }
    IDType const& getID() const { return id_; }
    // The runtime context of the queue manager that took the packet.
    WylID getWylid() const { return wylid_; }
    WhenToDequeue getDequeueMode() const { return dequeueMode_; }
    // The packet name; empty for an unnamed packet.
    std::u16string getName() const { return name_; }

  private:
    boost::shared_ptr<cmddistributor::IIP const> iip_;
    IDType id_;
    WylID wylid_;
    WhenToDequeue dequeueMode_;
    std::u16string name_;
};

}  // namespace tzk
