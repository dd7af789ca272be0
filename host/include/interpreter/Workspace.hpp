#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arrays/Array.hpp"
#include "foundation/HostExport.hpp"

// An interpreter workspace: the variables that evaluation reads and assigns.
struct TZKHOST_API inWorkSpace_tag {
    inWorkSpace_tag() = default;
    ~inWorkSpace_tag();
    inWorkSpace_tag(inWorkSpace_tag const&) = delete;
    inWorkSpace_tag& operator=(inWorkSpace_tag const&) = delete;

    std::optional<arrays::ArrayData> getVariable(std::u16string const& name) const;
    void setVariable(std::u16string const& name, arrays::ArrayData value);
    bool hasVariable(std::u16string const& name) const;
    std::vector<std::u16string> variableNames() const;  // sorted
    void clear();

    // Stores an array that a called function keeps as the variable 'name': the workspace owns
    // the array from now on (its scope word becomes non-zero) and destroys it with itself.
    void adoptArray(std::u16string const& name, vxArray* array);

  private:
    mutable std::mutex mutex_;
    std::map<std::u16string, arrays::ArrayData> variables_;
    std::vector<vxArray*> adopted_;
};

// The interpreter's current workspace (the base workspace unless the host or a test set
// another). Never empty.
TZKHOST_API std::shared_ptr<inWorkSpace_tag> inGetCurrentWorkSpacePointer();

// A workspace that the requester of an evaluation supplies.
class TZKHOST_API ICustomWorkspace {
  public:
    virtual ~ICustomWorkspace();
    virtual inWorkSpace_tag* getWorkspace() const = 0;
};

// The interpreter's wrapper of a requester's workspace; evaluates in the wrapped one.
class TZKHOST_API CustomWorkspace : public ICustomWorkspace {
  public:
    explicit CustomWorkspace(ICustomWorkspace const* wrapped);
    inWorkSpace_tag* getWorkspace() const override;

  private:
    ICustomWorkspace const* wrapped_;
};

namespace interpreter {

// A custom workspace that owns a fresh workspace of its own.
class TZKHOST_API OwnedCustomWorkspace : public ICustomWorkspace {
  public:
    OwnedCustomWorkspace();
    inWorkSpace_tag* getWorkspace() const override { return workspace_.get(); }

  private:
    std::unique_ptr<inWorkSpace_tag> workspace_;
};

}  // namespace interpreter
