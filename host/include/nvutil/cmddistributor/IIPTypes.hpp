#pragma once

// The requester's own workspace of an evaluation (interpreter/Workspace.hpp).
class ICustomWorkspace;

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/ref.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "arrays/Portable.hpp"
#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace services::io {
class NVSink;
}  // namespace services::io

namespace nvutil::cmddistributor {

// A command line to evaluate (typed at the prompt or sent by a client).
class TZKHOST_API EvalIIP : public IIP {
  public:
    // What the command text is.
    enum CodeType : int32_t {
        CODE = 0,          // interpreter code
        SCRIPT = 1,        // the name of a script
        COMMAND_LINE = 2,  // a command line for the queue manager's evaluation function
    };

    EvalIIP(std::u16string command, TzkStreamID stream = TzkStreamID{0},
            std::string pluginType = "user eval");
    // A request with a code type (any 32-bit value is accepted) and the requester's own
    // workspace (may be empty).
    EvalIIP(std::u16string command, int32_t codeType,
            boost::shared_ptr<ICustomWorkspace> externalWorkspace,
            TzkStreamID stream = TzkStreamID{0}, std::string pluginType = "nonwyl internal eval");
    std::string getPluginType() const override { return pluginType_; }
    TzkStreamID getStreamID() const override { return stream_; }
    std::u16string const& getIIPSource() const override { return command_; }
    std::u16string const& getCommand() const { return command_; }
    int32_t getCodeType() const { return codeType_; }
    boost::shared_ptr<ICustomWorkspace> const& getExternalWorkspace() const {
        return externalWorkspace_;
    }
    // The requester's step before its request is evaluated. Records "iip postProcess <text>".
    void postProcess() const;

  private:
    std::u16string command_;
    TzkStreamID stream_;
    std::string pluginType_;
    int32_t codeType_ = COMMAND_LINE;
    boost::shared_ptr<ICustomWorkspace> externalWorkspace_;
};

class FEvalResult;

// A call of a function, by name or through a function handle, with input arrays and a number of
// outputs. Direct inputs are host arrays that the call owns: the run that takes them over
// (getInputArguments) destroys the ones that no workspace kept; a call that ends without that
// run (discarded, cancelled, superseded, shut down) releases them when it is destroyed, each
// once, leaving alone those that a workspace holds (scope word not 0). Converted ("EDI") inputs
// are portable arrays.
//
// Threads: made by the requester; the run on the interpreter thread; destroyed by whichever
// thread lets it go last. Whether the inputs were taken over is atomic.
class TZKHOST_API FEvalIIP : public IIP {
  public:
    using Target = boost::variant<std::string, std::shared_ptr<nuvrakdata::Array>>;
    using Inputs = boost::variant<std::vector<vxArray const*>, EDIDataWrapper>;
    struct Call {
        Target target;
        size_t nlhs = 0;
        Inputs inputs;
        // Whether the outputs go back as portable arrays, and whether those serialize no handles.
        bool outputConvertedFromEDI = false;
        bool portableOutput = false;
        BvnID bvn = nvutil::contextmgr::UndefinedBvnID;
    };

    explicit FEvalIIP(Call call, TzkStreamID stream = TzkStreamID{0},
                      std::string pluginType = "feval");
    // A call by name without inputs.
    FEvalIIP(std::u16string function, size_t nlhs, TzkStreamID stream = TzkStreamID{0},
             std::string pluginType = "feval");
    ~FEvalIIP() override;
    FEvalIIP(FEvalIIP const&) = delete;
    FEvalIIP& operator=(FEvalIIP const&) = delete;
    std::string getPluginType() const override { return pluginType_; }
    TzkStreamID getStreamID() const override { return stream_; }
    // The function's name, or "function handle".
    std::u16string const& getIIPSource() const override { return source_; }

    size_t getNlhs() const { return call_.nlhs; }
    // The function's name; empty for a call through a handle.
    std::string getFunctionName() const;
    Target getFunctionNameOrHandle() const { return call_.target; }
    // The inputs, for the run: from now on the caller owns the direct arrays.
    Inputs getInputArguments() const;
    BvnID getBvnID() const { return call_.bvn; }
    bool isOutputConvertedFromEDI() const { return call_.outputConvertedFromEDI; }
    bool getPortableOutput() const { return call_.portableOutput; }
    // The result of the direct form: takes over every non-null output (the slot becomes null).
    std::unique_ptr<FEvalResult> createResult(IDType const& id,
                                              std::vector<vxArray*>& outputs) const;
    // The result of the converted form.
    std::unique_ptr<FEvalResult> createResult(IDType const& id,
                                              std::vector<nuvrakdata::Array>&& outputs) const;

    // Ties the packet's argument arrays to the runtime context whose deleters release them when
    // the call ends without running; the packet records the last context it was given. (The
    // stand-in has one allocator for every context: the arrays are destroyed the same way.)
    void setDeleters(nvutil::contextmgr::WylID wylid) const { deleterContext_ = wylid; }
    boost::optional<nvutil::contextmgr::WylID> getDeleterContext() const { return deleterContext_; }

  private:
    Call call_;
    mutable std::atomic<bool> inputsTaken_{false};  // atomic, any thread
    mutable boost::optional<nvutil::contextmgr::WylID> deleterContext_;
    TzkStreamID stream_;
    std::string pluginType_;
    std::u16string source_;  // fixed at construction
};

// A packaged native task: a function returning any value.
class TZKHOST_API PackagedTaskIIP : public IIP {
  public:
    using Function = boost::function<boost::any()>;
    using Sink = boost::shared_ptr<services::io::NVSink>;

    // A packet of the library's own plugin type "packaged_task, no wyl" from client stream 0,
    // with the source "packaged task": fixed texts, so that making one allocates nothing for
    // them.
    explicit PackagedTaskIIP(Function f);
    PackagedTaskIIP(Function f, std::string pluginType, TzkStreamID stream = TzkStreamID{0},
                    std::u16string source = u"packaged task");
    // A packet of work submitted through the command distributor: no client stream, the
    // request's sinks as the packet's own (IIP::getOutSink, getErrorSink) and its label.
    // std::invalid_argument "func cannot be empty." for empty work.
    PackagedTaskIIP(boost::function<void()> work, Sink outputSink, Sink errorSink,
                    std::string pluginType, std::string const& label);
    // Makes a packet from a function returning any value (of the library's own plugin type).
    static boost::shared_ptr<PackagedTaskIIP const> make(Function f);
    static boost::shared_ptr<PackagedTaskIIP const> make(Function f, std::string pluginType);
    // The body of a packet from plain work: calls the work and returns a boost::any holding a
    // boost::shared_ptr<boost::future<void>> that is ready. An exception of the work leaves the
    // call.
    static std::function<boost::any()> createFunc(boost::function<void()> work);

    std::string getPluginType() const override;
    TzkStreamID getStreamID() const override { return stream_; }
    std::u16string const& getIIPSource() const override;
    Function const& getFunction() const { return function_; }
    // The readable type name of the work the packet was made from; empty when not made from work.
    std::string const& getWorkTypeName() const { return workTypeName_; }

  private:
    Function function_;
    boost::optional<std::string> pluginType_;  // none: the fixed default
    TzkStreamID stream_;
    boost::optional<std::u16string> source_;  // none: the fixed default
    std::string workTypeName_;
};

// The result record sent back to a requester: its packet's identifier, an execution status and,
// for a failed run, the error.
class TZKHOST_API IIPResult {
  public:
    IIPResult(IDType id, int status) : id_(id), status_(status) {}
    IIPResult(IDType id, RuntimeException error)
        : id_(id), status_(error.getExecutionStatus()), error_(std::move(error)) {}
    // A result with an error when one is given, else a completed one (status 0).
    IIPResult(IDType id, boost::optional<RuntimeException> error)
        : id_(id), status_(error ? error->getExecutionStatus() : 0), error_(std::move(error)) {}
    virtual ~IIPResult();

    IDType getID() const { return id_; }
    int getStatus() const { return status_; }
    boost::optional<RuntimeException> const& getError() const { return error_; }

    // The status as the interpreter's execution status.
    inExecutionStatus getExecutionStatus() const { return inExecutionStatus{status_}; }

  private:
    IDType id_;
    int status_;
    boost::optional<RuntimeException> error_;
};

// The outputs of a function call, as values (direct form) or portable arrays (converted form).
class TZKHOST_API FEvalResult : public IIPResult {
  public:
    FEvalResult(IDType id, std::vector<arrays::ArrayData> outputs)
        : IIPResult(id, 0), outputs_(std::move(outputs)) {}
    FEvalResult(IDType id, std::vector<nuvrakdata::Array> portable)
        : IIPResult(id, 0), portable_(std::move(portable)) {}
    std::vector<arrays::ArrayData> const& getOutputs() const { return outputs_; }
    std::vector<nuvrakdata::Array> const& getPortableOutputs() const { return portable_; }

  private:
    std::vector<arrays::ArrayData> outputs_;
    std::vector<nuvrakdata::Array> portable_;
};

// The result of a packaged task: its value, or the error it threw.
class TZKHOST_API PackagedTaskResult : public IIPResult {
  public:
    PackagedTaskResult(IDType id, boost::any value) : IIPResult(id, 0), value_(std::move(value)) {}
    // Takes the value over from the task's own holder (which is left empty).
    PackagedTaskResult(IDType id, boost::reference_wrapper<boost::any> value)
        : IIPResult(id, 0), value_(std::move(value.get())) {}
    PackagedTaskResult(IDType id, RuntimeException error) : IIPResult(id, std::move(error)) {}
    boost::any const& getValue() const { return value_; }

  private:
    boost::any value_;
};

}  // namespace nvutil::cmddistributor
