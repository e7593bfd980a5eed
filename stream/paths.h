// paths.h - for the tests of rova::Stream: its block paths switched off,
// so that add() takes every pair alone through the binary counter of
// blocks (stream.cpp), the plain code that the block paths are compared
// with bit for bit.  Not thread-safe; on by default.
#ifndef ROVA_STREAM_PATHS_H
#define ROVA_STREAM_PATHS_H

namespace rova::stream_paths {

void use_blocks(bool on);

}  // namespace rova::stream_paths

#endif  // ROVA_STREAM_PATHS_H
