// The C interface of rova_stream_c.h: a handle that owns a rova::Stream,
// each call the C++ one with its Status turned into a code and a message.
#include <cstdio>
#include <cstring>
#include <new>

#include "memory.h"
#include "rova_stream.h"
#include "rova_stream_c.h"

// Each call checks its pointers, runs the matching method on the Stream inside the handle, and
// passes the Status to code(), which fills the caller's message and picks the int to return. A
// handle is born in rova_stream_create or rova_stream_load: both build a Stream on the stack, then
// move it into allocated memory through handle(). It ends in rova_stream_free. The two add calls
// return nothing, so rova_stream_status is the call that asks a stream for its state.
struct rova_stream {
  rova::Stream s;
};

namespace {

// A null message is skipped. Any other must have room for ROVA_STREAM_MESSAGE_SIZE bytes however
// short the text, because strncpy fills the rest with zeros.
int code(const rova::Status &st, char *message) {
  if (message != nullptr) {
    std::strncpy(message, st.text, ROVA_STREAM_MESSAGE_SIZE - 1);
    // strncpy writes no terminator when the text has SIZE - 1 characters or more, so the last byte
    // is set here.
    message[ROVA_STREAM_MESSAGE_SIZE - 1] = '\0';
  }
  switch (st.fault) {
    case rova::Fault::none: return ROVA_STREAM_OK;
    case rova::Fault::settings: return ROVA_STREAM_SETTINGS;
    case rova::Fault::too_few_pairs: return ROVA_STREAM_TOO_FEW_PAIRS;
    case rova::Fault::no_memory: return ROVA_STREAM_NO_MEMORY;
    case rova::Fault::read_error: return ROVA_STREAM_READ_ERROR;
    case rova::Fault::write_error: return ROVA_STREAM_WRITE_ERROR;
    // Besides bad_input, a Fault without a case of its own lands here; a new one needs a case to
    // be told apart.
    default: return ROVA_STREAM_BAD_INPUT;
  }
}

int null_handle(char *message) {
  return code(rova::make_status(rova::Fault::bad_input, rova::Form::line, "A null stream"), message);
}

// A handle for a made stream, or null when memory is refused.
rova_stream *handle(rova::Stream &&made) {
  void *block = rova::allocate(1, sizeof(rova_stream), false);
  // Nothing has been moved yet, so the caller's local Stream still owns its contents and destroys
  // them.
  if (block == nullptr) return nullptr;
  // The block is raw memory from rova::allocate, so the object is constructed in place and must
  // not be freed with delete.
  auto *h = new (block) rova_stream{};
  h->s = static_cast<rova::Stream &&>(made);
  return h;
}

}  // namespace

extern "C" {

rova_stream_settings rova_stream_defaults(void) { return {10, 1.0, 1.0, 1.0, 1.0, 0, 1}; }

int rova_stream_create(const rova_stream_settings *s, rova_stream **out, char *message) {
  if (s == nullptr || out == nullptr) return null_handle(message);
  *out = nullptr;
  rova::Stream made;
  // The settings are matched by position, so this order has to follow the members of the C++
  // settings.
  const rova::Status st = rova::Stream::create({s->JACK, s->N, s->M, s->NE, s->beta, s->binw, s->levels != 0}, &made);
  if (!st.ok()) return code(st, message);
  *out = handle(static_cast<rova::Stream &&>(made));
  // st is ok at this point, so a refused handle needs a status of its own.
  if (*out == nullptr) return code(rova::no_memory(), message);
  return code(st, message);
}

void rova_stream_free(rova_stream *s) {
  if (s == nullptr) return;
  // Undoes handle() in reverse: the destructor first, while the memory is still held, then the
  // release.
  s->~rova_stream();
  rova::release(s);
}

void rova_stream_add(rova_stream *s, double e, double o) {
  if (s != nullptr) s->s.add(e, o);
}

void rova_stream_add_array(rova_stream *s, const double *e, const double *o, long n) {
  // A null array makes the whole call do nothing, whatever n is.
  if (s != nullptr && e != nullptr && o != nullptr) s->s.add(e, o, n);
}

int rova_stream_status(const rova_stream *s, char *message) {
  if (s == nullptr) return null_handle(message);
  return code(s->s.status(), message);
}

int rova_stream_merge(rova_stream *a, const rova_stream *b, char *message) {
  if (a == nullptr || b == nullptr) return null_handle(message);
  return code(a->s.merge(b->s), message);
}

int rova_stream_result_of(const rova_stream *s, int levels, rova_stream_result *out, char *message) {
  if (s == nullptr || out == nullptr) return null_handle(message);
  rova::StreamResult r;
  const rova::Status st = s->s.result(&r, levels != 0);
  if (!st.ok()) return code(st, message);
  // Reached only on success, so a failed call leaves *out as it was. The zeros remain in the level
  // entries from r.levels upwards, which the loop below doesn't write.
  std::memset(out, 0, sizeof *out);
  for (int k = 0; k < 10; ++k) {
    out->value[k] = r.value[k];
    out->error[k] = r.error[k];
    out->plateau[k] = r.plateau[k];
    out->tau[k] = r.tau[k];
  }
  out->pairs = r.pairs;
  out->used = r.used;
  out->group_pairs = r.group_pairs;
  out->binw = r.binw;
  out->bins = r.bins;
  out->bins_per_group = r.bins_per_group;
  out->uneven_bins = r.uneven_bins;
  out->levels = r.levels;
  for (int l = 0; l < r.levels; ++l) {
    out->width[l] = r.level[l].width;
    out->nbins[l] = r.level[l].bins;
    for (int k = 0; k < 10; ++k) out->level_error[l][k] = r.level[l].error[k];
  }
  out->suggested_jack = r.suggested_jack;
  return code(st, message);
}

int rova_stream_write_report(void *file, const rova_stream *s, int verbose, char *message) {
  if (s == nullptr || file == nullptr) return null_handle(message);
  rova::StreamResult r;
  rova::Status st = s->s.result(&r, verbose != 0);
  // Each step runs only if the one before succeeded, so the first failure is the one returned.
  // file must be a FILE *, since the cast can't check it.
  if (st.ok()) st = rova::write_stream_report(static_cast<std::FILE *>(file), r, verbose != 0);
  if (st.ok() && verbose != 0) st = rova::write_stream_levels(static_cast<std::FILE *>(file), r);
  return code(st, message);
}

size_t rova_stream_saved_size(const rova_stream *s) { return s == nullptr ? 0 : s->s.saved_size(); }

int rova_stream_save(const rova_stream *s, unsigned char *buf, size_t size, char *message) {
  if (s == nullptr) return null_handle(message);
  return code(s->s.save(buf, size), message);
}

int rova_stream_load(const unsigned char *buf, size_t size, rova_stream **out, char *message) {
  if (out == nullptr) return null_handle(message);
  *out = nullptr;
  rova::Stream loaded;
  const rova::Status st = rova::Stream::load(buf, size, &loaded);
  if (!st.ok()) return code(st, message);
  *out = handle(static_cast<rova::Stream &&>(loaded));
  if (*out == nullptr) return code(rova::no_memory(), message);
  return code(st, message);
}

}  // extern "C"
