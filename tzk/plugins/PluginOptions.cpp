#include "tzk/PluginOptions.hpp"

namespace tzk {

PluginOptions::PluginOptions(PluginOptions const& other) = default;
PluginOptions& PluginOptions::operator=(PluginOptions const& other) = default;

}  // namespace tzk
