#pragma once
// What the server frees goes back to the system, so that the process, not
// only its live bytes, stays within its bound after an attack.
//
// glibc's malloc gives each thread that allocates concurrently an arena of its
// own (up to eight per core) and keeps what a thread freed in that arena for
// its next use; with a thread per connection, 256 peers each sending a long
// frame leave gigabytes resident after they are gone. SetUp caps the arenas
// and sends long buffers to mmap, so that they go back the moment they are
// freed; Return hands what is left free in the arenas back to the system, and
// is called on a timer, only when a large request or a closed connection has
// freed enough since the last call to be worth the arenas' locks.

#include <QtGlobal>

namespace tavrel {

class TFreedMemory {
 public:
  // Once, at the start of the process, before any thread is started: the
  // number of arenas is fixed when a thread first allocates.
  static void SetUp();
  // From any thread: "bytes" were freed or are about to be, by a request or a
  // connection that ended.
  static void Note(qint64 bytes);
  // Gives back what the arenas hold free, when what was noted since the last
  // call is worth it; true when it did.
  static bool Return();

  // What Note counts: a shorter buffer is not worth it.
  static constexpr qint64 kLong = 64 * 1024;
  // Below this much noted nothing is given back: a busy server of small
  // requests never takes the arenas' locks for it.
  static constexpr qint64 kWorthReturning = 4 << 20;
  // How often the server calls Return.
  static constexpr int kReturnIntervalMs = 1000;
};

}  // namespace tavrel
