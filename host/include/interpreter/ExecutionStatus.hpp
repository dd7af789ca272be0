#pragma once

#include <cstdint>

// The interpreter's status of an executed command. The library sets 2 (failed), 3 (debug quit),
// 4 (interrupted or failed at shutdown) and 5 (argument too large); the host may store any value.
enum inExecutionStatus : int32_t {};
