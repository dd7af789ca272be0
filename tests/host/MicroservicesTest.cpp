// The plug-in framework of the stand-in host: filters, the service registry and installation.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "cppmicroservices/BundleContext.hpp"
#include "cppmicroservices/LDAPFilter.hpp"
#include "foundation/cppmicroservices/Framework.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Microservices.hpp"

namespace {

using cppmicroservices::LDAPFilter;
using cppmicroservices::LDAPProp;

struct Service {
    virtual ~Service() = default;
    int value = 0;
};
// A second interface, so that lookup by type can be told apart from lookup by property.
struct OtherService {
    virtual ~OtherService() = default;
};

TEST(LDAPFilterTest, EqualityFiltersRoundTripThroughTheirTextWhateverTheValue) {
    // Parentheses, star and backslash have a meaning in filter text, so ToString must escape them
    // and the parser must undo it.
    for (std::string const value : {"plain", "a(b)c", "star*", "back\\slash", ""}) {
        LDAPFilter const filter = LDAPProp("eventTag") == value;
        LDAPFilter const parsed(filter.ToString());
        EXPECT_EQ(parsed.ToString(), filter.ToString()) << value;
        EXPECT_TRUE(parsed.Match({{"eventTag", value}})) << value;
        // Guards against a star taken as a wildcard: "star*" must not match "star*x".
        EXPECT_FALSE(parsed.Match({{"eventTag", value + "x"}})) << value;
        EXPECT_FALSE(parsed.Match({{"other", value}})) << value;
    }
    EXPECT_EQ((LDAPProp("eventTag") == "a)b").ToString(), "(eventTag=a\\)b)");
    EXPECT_TRUE(LDAPFilter("").Match({}));
}

TEST(LDAPFilterTest, MalformedOrUnsupportedFiltersAreRefused) {
    // In order: no parentheses, no equals sign, no key, a wildcard, a bare parenthesis in the
    // value, a backslash that escapes the closing parenthesis and leaves the filter open, and a
    // combined filter, which is not supported.
    for (char const* text :
         {"eventTag=x", "(eventTag)", "(=x)", "(k=a*)", "(k=a)b)", "(k=x\\)", "(&(a=1)(b=2))"}) {
        EXPECT_THROW(LDAPFilter{std::string(text)}, std::invalid_argument) << text;
    }
}

TEST(FrameworkTest, ServicesAreFoundByInterfaceAndPropertyInOrderOfRegistration) {
    tzkhost::testing::reset();
    auto context = foundation::cppmicroservices::getFramework()->GetBundleContext();
    auto first = std::make_shared<Service>();
    first->value = 1;
    auto second = std::make_shared<Service>();
    second->value = 2;
    context.RegisterService<Service>(first, {{"eventTag", "a"}});
    context.RegisterService<OtherService>(std::make_shared<OtherService>(), {{"eventTag", "a"}});
    context.RegisterService<Service>(second, {{"eventTag", "a"}});
    context.RegisterService<Service>(std::make_shared<Service>(), {{"eventTag", "b"}});

    // Two of the four registrations fit: OtherService has the same tag but the wrong type, and the
    // last Service has tag b.
    auto refs = context.GetServiceReferences<Service>("(eventTag=a)");
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(context.GetService(refs[0]), first);
    EXPECT_EQ(context.GetService(refs[1]), second);
    // Tag b exists, but only on a Service.
    EXPECT_EQ(context.GetServiceReferences<OtherService>("(eventTag=b)").size(), 0u);
    EXPECT_EQ(context.GetServiceReferences<Service>().size(), 3u);

    tzkhost::testing::invalidateBundleContext();
    // Contexts handed out earlier become invalid too, not just those requested afterwards.
    EXPECT_FALSE(context);
    // Caught by hand instead of with EXPECT_THROW, so that the message can be checked.
    try {
        context.GetServiceReferences<Service>("(eventTag=a)");
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "The bundle context is no longer valid");
    }

    // reset() empties the registry and gives the framework a valid context again.
    tzkhost::testing::reset();
    auto fresh = foundation::cppmicroservices::getFramework()->GetBundleContext();
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(fresh.GetServiceReferences<Service>().empty());
    // A stopped framework is reported as null, so callers have to test the pointer before asking
    // for a context.
    tzkhost::testing::setFrameworkRunning(false);
    EXPECT_EQ(foundation::cppmicroservices::getFramework(), nullptr);
}

TEST(FrameworkTest, InstallingADirectoryRecordsItAndLoadsNothing) {
    tzkhost::testing::reset();
    // Only the next installation fails; the same call then succeeds.
    tzkhost::testing::failInstallations(1);
    EXPECT_THROW(foundation::cppmicroservices::installAndStart("bin/x"), std::runtime_error);
    EXPECT_TRUE(foundation::cppmicroservices::installAndStart("bin/x").empty());
    EXPECT_EQ(tzkhost::testing::installedDirectories(),
              std::vector<std::filesystem::path>{"bin/x"});
    // One entry for two calls: the failed attempt is neither journalled nor listed among the
    // installed directories.
    EXPECT_EQ(tzkhost::testing::Journal::count("installAndStart bin/x"), 1u);
}

}  // namespace
