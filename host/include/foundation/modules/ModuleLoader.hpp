#pragma once

#include <filesystem>
#include <string>

#include "foundation/HostExport.hpp"

// The host's loading of its own libraries by path. The stand-in loads no code: each request is
// recorded in the test journal as "module load <path>" and answered as the test controls say
// (tzkhost/testing/Modules.hpp); by default every load succeeds.

// Loads the library at path; *status becomes 0 when it is loaded, non-zero otherwise (then
// utLastLibraryError tells why). Returns a handle, null on failure.
TZKHOST_API void* utGetModule(std::u16string const& path, int* status);
// The text of the last failed load on this process ("" when none failed).
TZKHOST_API std::u16string utLastLibraryError();

namespace fl::i18n::detail {
// The path of the loaded module (executable or shared library) that contains address.
TZKHOST_API std::filesystem::path get_module_path_from_address(void const* address);
}  // namespace fl::i18n::detail

namespace fl::filesystem {
// The absolute path with every symbolic link and dot component resolved; a path that does not
// exist is made absolute and normalised instead.
TZKHOST_API std::filesystem::path canonical(std::filesystem::path const& path);
}  // namespace fl::filesystem
