#pragma once

// The allocator of what a requester's thread makes for a packet and the interpreter's thread
// frees: the packet object and its plugin. With the default allocator both threads take the lock
// of the requester's arena for every such object, the requester to allocate it and the
// interpreter to free it, and under a steady stream of packets they meet there on every packet.
// A thread-caching allocator allocates from the calling thread's own cache and hands a block
// freed on another thread back to its owner without a lock.
//
// Sanitized builds keep the default allocator, so that the sanitizers see every one of these
// objects made and freed, and the order between the two threads.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TZK_DEFAULT_PACKET_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TZK_DEFAULT_PACKET_ALLOCATOR 1
#endif
#endif

#ifdef TZK_DEFAULT_PACKET_ALLOCATOR
#include <memory>
#else
#include <oneapi/tbb/scalable_allocator.h>
#endif

namespace tzk::detail {

#ifdef TZK_DEFAULT_PACKET_ALLOCATOR
template <class T>
using PacketAllocator = std::allocator<T>;
#else
template <class T>
using PacketAllocator = tbb::scalable_allocator<T>;
#endif

}  // namespace tzk::detail
