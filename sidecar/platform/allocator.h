// How the sidecar's allocator keeps memory between requests.
#pragma once

namespace tamsel::platform {

// Sets the C allocator up for a server whose requests each build, and then free, structures
// of megabytes (a walk of the whole ledger): that memory stays with the process and is
// reused by the next request instead of being returned to the system and faulted in again
// page by page, and worker threads share two allocation arenas instead of keeping one
// each. Call once at start-up, before the server's threads exist. Does nothing where the C
// library has no such settings.
void keep_request_memory();

}  // namespace tamsel::platform
