/*
 * Checks when the undo function of a shared registration runs: once, as the last copy is let go,
 * and only if undoing was asked for and the registrar still exists. The registration holds the
 * registrar weakly, so it does not keep it alive.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "nvutil/ScopedFactoryRegistration.hpp"

namespace {

using nvutil::ScopedFactoryRegistration;

TEST(ScopedFactoryRegistration, TheLastCopyUndoesOnceWhileTheRegistrarLives) {
    auto const registrar = boost::make_shared<int>(0);
    int undone = 0;
    bool registrarAliveDuringUndo = false;
    // A weak watch lets the undo function look at the registrar without adding an owner.
    boost::weak_ptr<int> const watch = registrar;
    ScopedFactoryRegistration first(boost::make_shared<ScopedFactoryRegistration::Impl>(
        boost::weak_ptr<void>(registrar),
        [&] {
            ++undone;
            registrarAliveDuringUndo = !watch.expired();
        },
        true));
    ScopedFactoryRegistration copy = first;
    first.reset();
    EXPECT_EQ(undone, 0);
    copy.reset();
    copy.reset();
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(registrarAliveDuringUndo);
}

TEST(ScopedFactoryRegistration, NothingIsUndoneForAGoneRegistrarOrWhenNotAsked) {
    int undone = 0;
    {
        auto registrar = boost::make_shared<int>(0);
        ScopedFactoryRegistration gone(boost::make_shared<ScopedFactoryRegistration::Impl>(
            boost::weak_ptr<void>(registrar), [&] { ++undone; }, true));
        // The registrar goes before the registration leaves its scope, so the undo is skipped
        // although its flag is true.
        registrar.reset();
    }
    auto const registrar = boost::make_shared<int>(0);
    {
        ScopedFactoryRegistration kept(boost::make_shared<ScopedFactoryRegistration::Impl>(
            boost::weak_ptr<void>(registrar), [&] { ++undone; }, false));
    }
    EXPECT_EQ(undone, 0);
}

}  // namespace
