// Fuzz target: the loader of rova::Stream's saved states, and what a
// loaded state goes on to do.
//
//   the input   a saved state, or anything else
// A refused input leaves nothing behind; an accepted one saves back to the
// same bytes, gives a result (with its binning table) or a status, takes
// more pairs, merges with itself, and saves and loads again to the same
// bytes.  Nothing may crash, leak or read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rova_stream.h"

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "stream_state: %s\n", what);
  std::abort();
}

std::vector<unsigned char> saved(const rova::Stream &s) {
  std::vector<unsigned char> b(s.saved_size());
  if (!s.save(b.data(), b.size()).ok()) fail("a loaded state does not save");
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  rova::Stream s;
  const rova::Status st = rova::Stream::load(data, size, &s);
  if (!st.ok()) {
    if (s.started()) fail("a refused state left a stream behind");
    return 0;
  }
  const std::vector<unsigned char> again = saved(s);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) fail("saved bytes differ from the loaded");
  rova::StreamResult r;
  (void)s.result(&r, true);
  const double e[5] = {1.0, -2.0, 3.5, 1e300, -0.0}, o[5] = {0.5, 2.0, -1.0, 4.0, 1e-300};
  s.add(e, o, 5);
  rova::Stream t;
  if (!rova::Stream::load(data, size, &t).ok()) fail("the same bytes load once only");
  (void)s.merge(t);
  if (!s.status().ok()) return 0;
  (void)s.result(&r, true);
  const std::vector<unsigned char> merged = saved(s);
  rova::Stream u;
  if (!rova::Stream::load(merged.data(), merged.size(), &u).ok()) fail("a merged state does not load");
  if (saved(u) != merged) fail("a merged state does not save back to its bytes");
  return 0;
}
