// How the sidecar's allocator keeps memory between requests, and gives it back after load.
#pragma once

#include <functional>

namespace tamsel::platform {

// Sets the C allocator up for a server whose requests each build, and then free, structures
// of megabytes (a walk of the whole ledger): that memory stays with the process and is
// reused by the next request instead of being returned to the system and faulted in again
// page by page, and worker threads share one allocation arena instead of keeping one each
// (a second arena held some 9 MiB of a load's blocks for good; eight concurrent readers
// lose about 2% of their rate to the shared one). Call once at start-up, before the
// server's threads exist. Does nothing where the C library has no such settings.
void keep_request_memory();

// Call when a piece of work that may have built and dropped large structures has ended (an
// answer, an import after its transaction). It only notes the time: once no such call has
// come for a second, a thread of this module gives back to the system what the allocator
// then holds free beyond a few megabytes, in every arena (a free block amid an arena is
// otherwise kept for good). So a burst of requests keeps its memory warm, the process
// shrinks once the burst is over, and no request's thread ever waits on the walk of the
// arenas. Where the allocator has no such call (another C library, or a sanitizer's
// allocator in its place) the thread gives nothing back.
void release_free_memory_when_quiet();

// For tests: `observer` is called on the releasing thread after each release (an empty
// function removes it).
void observe_memory_releases(std::function<void()> observer);

}  // namespace tamsel::platform
