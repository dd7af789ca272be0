#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "tzk/Export.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// The settings from which a plugin is built for one packet.
class TZK_API PluginOptions {
  public:
    PluginOptions(boost::shared_ptr<cmddistributor::IIP const> iip, IDType id, WylID wylid,
                  WhenToDequeue dequeueMode, std::u16string name);
    PluginOptions(PluginOptions const& other);
    PluginOptions(PluginOptions&& other) noexcept;
    PluginOptions& operator=(PluginOptions const& other);
    PluginOptions& operator=(PluginOptions&& other) noexcept;
    ~PluginOptions();

    // The packet to run; may be empty.
    boost::shared_ptr<cmddistributor::IIP const> const& getIIP() const;
    IDType const& getID() const;
    // The runtime context of the queue manager that took the packet.
    WylID getWylid() const;
    WhenToDequeue getDequeueMode() const;
    // The packet name; empty for an unnamed packet.
    std::u16string getName() const;

  private:
    boost::shared_ptr<cmddistributor::IIP const> iip_;
    IDType id_;
    WylID wylid_;
    WhenToDequeue dequeueMode_;
    std::u16string name_;
};

}  // namespace tzk
