// libFuzzer target for the service filters that select coalescers.
//
// Input layout: pieces separated by zero bytes.
//   piece 0    a filter text, as narrow bytes.
//   pieces 1.. up to eight coalescer names, decoded as UTF-8 into UTF-16 (see FuzzSupport.hpp;
//              lone surrogates are reachable).
//
// Each input registers, in a fresh service registry, one coalescer per well-formed name under
// its narrow name, a coalescer under another property and a service of another interface under each
// name, and then checks:
//   - a name's filter parses back from its text to the same text, and selects exactly the
//     coalescers registered for that very name, in order of registration; a name without a
//     narrow form of its own has no filter;
//   - any value, the filter text's bytes included, escaped into a filter selects exactly the
//     services registered under that value;
//   - a filter text that parses prints a text that parses to the same filter: the same text
//     again and the same answer for every registered service's properties.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "cppmicroservices/BundleContext.hpp"
#include "foundation/cppmicroservices/Framework.hpp"
#include "foundation/text/Utf.hpp"
#include "nvutil/cmddistributor/IIPCoalescer.hpp"
#include "queue/CoalescerFilter.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using cppmicroservices::LDAPFilter;
using cppmicroservices::LDAPProp;
using cppmicroservices::ServiceProperties;
using nvutil::cmddistributor::CoalesceableData;
using nvutil::cmddistributor::IIPCoalescer;

void check(bool ok, char const* what) {
    if (!ok) fuzzsupport::fail("CoalescerFilter", what);
}

class NumberedCoalescer : public IIPCoalescer {
  public:
    explicit NumberedCoalescer(size_t number) : number_(number) {}
    int32_t decide(std::shared_ptr<CoalesceableData>, std::shared_ptr<CoalesceableData>) override {
        return NotRelated;
    }
    size_t number() const { return number_; }

  private:
    size_t number_;
};

// A service of another interface, registered under the same properties as a coalescer.
struct OtherService {
    virtual ~OtherService() = default;
};

// The numbers of the coalescers that the filter text selects, in order.
std::vector<size_t> selected(cppmicroservices::BundleContext const& context,
                             std::string const& filterText) {
    std::vector<size_t> numbers;
    for (auto const& ref : context.GetServiceReferences<IIPCoalescer>(filterText)) {
        auto const service = context.GetService(ref);
        auto const* numbered = dynamic_cast<NumberedCoalescer const*>(service.get());
        check(numbered != nullptr, "a filter selects a coalescer registered under another key");
        numbers.push_back(numbered->number());
    }
    return numbers;
}

// A filter text parses to a filter that prints the same text again.
void checkPrintedParsesBack(std::string const& printed) {
    try {
        check(LDAPFilter(printed).ToString() == printed, "a printed filter parses to another");
    } catch (std::invalid_argument const&) {
        check(false, "a printed filter does not parse");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (pieces.size() == 9) break;
            pieces.emplace_back();
        } else {
            pieces.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::string const& filterText = pieces[0];
    std::vector<std::u16string> names;
    for (size_t i = 1; i < pieces.size(); ++i) names.push_back(fuzzsupport::decode(pieces[i]));

    tzkhost::testing::reset();
    auto context = foundation::cppmicroservices::getFramework()->GetBundleContext();
    std::vector<ServiceProperties> registered;
    auto const registerUnder = [&](std::string const& key, std::string const& value,
                                   size_t number) {
        ServiceProperties const properties{{key, value}};
        context.RegisterService<IIPCoalescer>(std::make_shared<NumberedCoalescer>(number),
                                              properties);
        registered.push_back(properties);
    };
    // A plug-in registers its coalescer under a narrow name; a name that is not well-formed
    // UTF-16 has none, and so no coalescer of its own.
    auto const wellFormed = [](std::u16string const& name) {
        return foundation::text::utf8ToUtf16(foundation::text::utf16ToUtf8(name)) == name;
    };
    for (size_t i = 0; i < names.size(); ++i) {
        if (!wellFormed(names[i])) continue;
        std::string const narrow = foundation::text::utf16ToUtf8(names[i]);
        registerUnder("eventTag", narrow, i);
        context.RegisterService<OtherService>(std::make_shared<OtherService>(),
                                              {{"eventTag", narrow}});
    }
    registerUnder("otherTag", filterText, names.size());

    // Each name selects exactly its own coalescers.
    for (auto const& name : names) {
        auto const filter = tzk::coalescerFilter(name);
        check(bool(filter) == wellFormed(name), "a filter exists exactly for a well-formed name");
        if (!filter) continue;
        std::string const text = filter->ToString();
        checkPrintedParsesBack(text);
        std::vector<size_t> expected;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) expected.push_back(i);
        check(selected(context, text) == expected, "a name's filter selects other coalescers");
    }

    // Any narrow value, escaped, selects exactly its own.
    {
        registerUnder("eventTag", filterText, names.size() + 1);
        std::string const text = (LDAPProp("eventTag") == filterText).ToString();
        checkPrintedParsesBack(text);
        std::vector<size_t> expected;
        for (size_t i = 0; i < names.size(); ++i)
            if (wellFormed(names[i]) && foundation::text::utf16ToUtf8(names[i]) == filterText)
                expected.push_back(i);
        expected.push_back(names.size() + 1);
        check(selected(context, text) == expected, "an escaped value selects other services");
    }

    // A filter text that parses prints one that parses to the same filter.
    boost::optional<LDAPFilter> parsed;
    try {
        parsed = LDAPFilter(filterText);
    } catch (std::invalid_argument const&) {
    }
    if (parsed) {
        std::string const printed = parsed->ToString();
        check(filterText.empty() == printed.empty(), "only the empty filter prints empty");
        checkPrintedParsesBack(printed);
        LDAPFilter const again(printed);
        for (auto const& properties : registered)
            check(parsed->Match(properties) == again.Match(properties),
                  "a printed filter matches other services");
    }
    return 0;
}
