#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "Tolvarind/lxe/EvalSource.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "tzk/Export.hpp"
#include "tzk/PluginOptions.hpp"
#include "tzk/Types.hpp"

namespace tzk {

// A plugin turns one kind of packet into interpreter work and a result. The packet object owns
// its plugin for the packet's whole life and calls it on the interpreter thread. A host's own
// plugin type derives from TzkPlugin<T> (below), supplies execute and is registered with
// PacketInfo::registerPlugin2.
//
// Threads: made on the delivering thread, then used on the interpreter thread only; released
// on whichever thread lets the packet go.
class TZK_API BaseTzkPlugin : private boost::noncopyable {
  public:
    BaseTzkPlugin();
    virtual ~BaseTzkPlugin();

    // Whether the held packet names exactly this plugin type; false without a packet.
    virtual bool isInstanceOf(std::string const& pluginType) const;
    // The packet the plugin runs; empty when it holds none.
    virtual boost::shared_ptr<cmddistributor::IIP const> getBaseIIP() const = 0;
    // The packet's identifier, which the result carries.
    virtual IDType const& getID() const = 0;
    // Runs the packet in the workspace with the big lock held and returns its result (null: a
    // result of status 2 without an error is sent). What it throws becomes the result's error
    // (a RuntimeException as it is, anything else converted), and the requester is answered
    // with that.
    virtual std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const ws) = 0;
    // A result for the packet's identifier carrying error (which may be empty).
    virtual std::unique_ptr<cmddistributor::IIPResult> createResult(
        boost::optional<cmddistributor::RuntimeException> const& error) const;
    // The host's hook for a script file that failed; the packet object forwards it (its own
    // processQFileError). Nothing here.
    virtual void processQFileError();
    // The source that evaluations of this plugin report to the interpreter.
    virtual Tolvarind::lxe::EvalSource getEvalSource() const;
    // Called by the command-line packet when its first command starts and when it sends the
    // result.
    virtual void pre();
    virtual void post();
    // The further commands of a command line (only the user command-line plugin has any).
    virtual bool hasMoreCmds() const;
    virtual std::u16string getNextCommand();

  protected:
    // The command text the plugin is running; filled by the user command-line plugin only.
    boost::optional<std::u16string> currentCommand_;
};

namespace detail {
// The packet as a T, empty when it is none: a packet of the type T itself is known by its type,
// without the search of a dynamic cast.
template <class T>
boost::shared_ptr<T const> packetAs(boost::shared_ptr<cmddistributor::IIP const> const& iip) {
    if (!iip) return {};
    cmddistributor::IIP const& packet = *iip;
    if (typeid(packet) == typeid(T)) return boost::static_pointer_cast<T const>(iip);
    return boost::dynamic_pointer_cast<T const>(iip);
}

// What a plugin does with the context of the queue manager that took its packet: a function
// call hands it to its packet (the context its argument arrays belong to); other packets
// ignore it.
inline void takePacketContext(cmddistributor::IIP const&, WylID) {}
TZK_API void takePacketContext(cmddistributor::FEvalIIP const& iip, WylID wylid);
}  // namespace detail

// A plugin bound to one packet type T (EvalIIP, FEvalIIP or PackagedTaskIIP). It stays
// abstract: the concrete plugins supply execute.
template <class T>
class TZK_API TzkPlugin : public BaseTzkPlugin {
  public:
    // The packet is the options' packet when it is a T, else none. The options are only read.
    explicit TzkPlugin(PluginOptions const& options)
        : iip_(detail::packetAs<T>(options.getIIP())), id_(options.getID()) {
        if (iip_) detail::takePacketContext(*iip_, options.getWylid());
    }
    // From a bare packet: the identifier stays default-constructed.
    explicit TzkPlugin(boost::shared_ptr<cmddistributor::IIP const> iip)
        : iip_(boost::dynamic_pointer_cast<T const>(std::move(iip))), id_() {}
    ~TzkPlugin() override = default;

    boost::shared_ptr<cmddistributor::IIP const> getBaseIIP() const override { return iip_; }
    IDType const& getID() const override { return id_; }
    boost::shared_ptr<T const> const& getIIP() const { return iip_; }

  private:
    boost::shared_ptr<T const> iip_;
    IDType id_;
};

extern template class TzkPlugin<cmddistributor::EvalIIP>;
extern template class TzkPlugin<cmddistributor::FEvalIIP>;
extern template class TzkPlugin<cmddistributor::PackagedTaskIIP>;

// A new plugin of the registered plugin type pluginType, owned by the caller.
// std::logic_error "unknown tzk plugin: <name>" when no factory is registered under the name,
// "<name> is not a registered tzk plugin name." when its factory gives no plugin.
TZK_API std::unique_ptr<BaseTzkPlugin> createPluginByName(PluginOptions options,
                                                          std::string const& pluginType);

// The base of plugins of other modules that reuse a registered plugin type: it runs the packet
// through an inner plugin of that type and answers to its own name as well.
class TZK_API DelegateToAnotherTzkPlugin : public BaseTzkPlugin {
  public:
    ~DelegateToAnotherTzkPlugin() override;

    // True for the delegate's own name, else what the inner plugin answers.
    bool isInstanceOf(std::string const& pluginType) const override;
    boost::shared_ptr<cmddistributor::IIP const> getBaseIIP() const override;
    IDType const& getID() const override;
    std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const ws) override;
    std::unique_ptr<cmddistributor::IIPResult> createResult(
        boost::optional<cmddistributor::RuntimeException> const& error) const override;
    void processQFileError() override;

  protected:
    // An inner plugin of type name for a bare packet (default identifier, undefined context,
    // dequeue at pending events, no name).
    DelegateToAnotherTzkPlugin(boost::shared_ptr<cmddistributor::IIP const> const& iip,
                               std::string const& name);
    DelegateToAnotherTzkPlugin(PluginOptions options, std::string const& name);

  private:
    // Destroyed after the name.
    std::unique_ptr<BaseTzkPlugin> inner_;
    std::string name_;
};

}  // namespace tzk
