/*
 * Loads the shared library and looks symbols up by their mangled names, to check which parts of
 * the plugin interface other modules can link to.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

// Other modules add plugin types and build plugins through the loaded library; the marker packet
// stays internal.
TEST(LoadPlugins, PluginInterfaceIsExported) {
    // RTLD_LOCAL keeps the symbols out of the global scope, so the lookups go through this handle.
    void* handle = dlopen(TZK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (char const* symbol : {
             "_ZN3tzk10PacketInfo15registerPlugin2EPKcPFPNS_13BaseTzkPluginENS_13PluginOptionsERKN6"
             "nvutil10contextmgr5WylIDEEb",
             "_ZN3tzk18createPluginByNameENS_13PluginOptionsERKNSt7__cxx1112basic_stringIcSt11char_"
             "traitsIcESaIcEEE",
             "_ZN3tzk13PluginOptionsC1ERKS0_",
             "_ZNK3tzk13BaseTzkPlugin12isInstanceOfERKNSt7__cxx1112basic_stringIcSt11char_"
             "traitsIcESaIcEEE",
         }) {
        EXPECT_NE(dlsym(handle, symbol), nullptr) << symbol;
    }
    // A null result is wanted here: the lookup must fail.
    EXPECT_EQ(dlsym(handle, "_ZNK3tzk16MarkerPacketInfo11hasExecutedEv"), nullptr);
}
