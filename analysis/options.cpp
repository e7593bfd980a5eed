// Start-up of the programs: jackstat's settings, the program name, the
// command line, the usage texts and the ways a program stops on an error.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // the GNU basename of <string.h>: never modifies its argument
#endif
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "kalvoutil.h"
#include "parallel.h"

int JACK;
double N;
double M;
double NE;
double beta;
int maxdat;
int VERBOSE;
char prog[200];

namespace {

// strtol with base 10 and no end pointer, pinned to the int range: values
// beyond it, and strtol's own LONG_MIN/LONG_MAX on overflow, become
// INT_MIN or INT_MAX.
int to_int(const char *text) {
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double to_double(const char *text) { return std::strtod(text, nullptr); }

}  // namespace

void set_prog(const char *argv0, const char *fallback) {
  const char *name = fallback;
  if (argv0 != nullptr && argv0[0] != '\0') name = basename(argv0);
  const std::size_t len = strnlen(name, sizeof prog - 1);
  memcpy(prog, name, len);
  prog[len] = '\0';
}

void set_defaults() {
  JACK = 10;
  N = 1.0;
  M = -1.0;
  NE = 1.0;
  beta = 1.0;
  maxdat = -1;
  VERBOSE = 0;
}

// getopt prints its own diagnostic for an unknown letter or a missing
// argument and returns '?', the same character as -? itself.
void get_the_options(int argc, char **argv, const MoreOptions *more) {
  static constexpr char own[] = "?hn:N:m:M:j:vd:e:b:";
  char letters[sizeof own + 64];
  std::size_t used = 0;
  for (std::size_t i = 0; own[i] != '\0'; ++i) {
    const bool colon = own[i] == ':';
    const char letter = colon ? own[i - 1] : own[i];
    if (more != nullptr && more->taken != nullptr && std::strchr(more->taken, letter) != nullptr)
      continue;
    letters[used++] = own[i];
  }
  std::snprintf(letters + used, sizeof letters - used, "%s", more != nullptr ? more->letters : "");
  int c;
  while ((c = getopt(argc, argv, letters)) != -1) {
    if (c != '?' && more != nullptr && more->taken != nullptr && std::strchr(more->taken, c) != nullptr) {
      more->take(more->ctx, c, optarg);
      continue;
    }
    switch (c) {
      case 'j': JACK = to_int(optarg); break;
      case 'n':
      case 'N': N = to_double(optarg); break;
      case 'm':
      case 'M': M = to_double(optarg); break;
      case 'e': NE = to_double(optarg); break;
      case 'b': beta = to_double(optarg); break;
      case 'd': maxdat = to_int(optarg); break;
      case 'v': VERBOSE = 1; break;
      case '?':
      case 'h':
        if (more != nullptr) more->usage();
        usage();
      default:
        if (more == nullptr) usage();
        more->take(more->ctx, c, optarg);
    }
  }
}

// M and maxdat start at -1, meaning "not given".  Only a zero or negative
// M is replaced: a NaN from -m nan compares false and stays.
void apply_fixups() {
  if (M <= 0) M = N;
  if (maxdat < 1) maxdat = rova::default_maxdat;
}

Settings settings_from_options() {
  return {.JACK = JACK, .N = N, .M = M, .NE = NE, .beta = beta, .maxdat = maxdat, .VERBOSE = VERBOSE};
}

std::FILE *choose_input(int argc, char **argv) {
  if (optind >= argc) return stdin;
  if (optind < argc - 1) locerr("Supply only one data file");
  std::FILE *in = std::fopen(argv[optind], "r");
  if (in == nullptr) locerr("Could not open data file");
  return in;
}

void print_usage(const char *const *lines, int count) {
  // The longest text is a few thousand bytes.
  char text[8192];
  std::size_t used = 0;
  for (int i = 0; i < count && used < sizeof text; ++i) {
    const char *line = lines[i];
    int n;
    if (strstr(line, "%s") != nullptr)
      n = std::snprintf(text + used, sizeof text - used, line, prog);
    else if (strstr(line, "%d") != nullptr)
      n = std::snprintf(text + used, sizeof text - used, line, rova::default_maxdat);
    else
      n = std::snprintf(text + used, sizeof text - used, "%s", line);
    if (n > 0) used += static_cast<std::size_t>(n);
  }
  if (used > sizeof text - 1) used = sizeof text - 1;
  std::fwrite(text, 1, used, stderr);
  std::exit(1);
}

// 26 lines, the last one empty, as one piece.  The -d default shown is
// the constant, whatever -d said.
void usage() {
  namespace u = usage_line;
  static const char *const lines[] = {
      u::title, u::j, u::n, u::m, u::v, u::d, u::e, u::b,
      "Computes:\n",
      "=========\n",
      "E   = <E>/NE\n",
      "CV  = beta*2*(<E^2>-<E>^2)/NE\n",
      "O   = <|O|>/N\n",
      "CHI = (<O^2>-<|O|>^2)*M\n",
      "BC  = <O^4>/<O^2>^2  = cumulant\n",
      "BCD = (<O^2><O^4 E>+<O^4>(<O^2><E>-2*<O^2 E>))/(<O^2>^3*NE)=d/d beta BC \n",
      "LO  = (<E>-<O   E>/<O  >)/NE = log of |O|\n",
      "LOD = (<E>-<O^2 E>/<O^2>)/NE = log of  O^2\n",
      "EC  = <E^4>/<E^2>^2 = Energy cumulant\n",
      "Example:\n",
      "--------\n",
      "If O=M/N then in order to obtain chi_M you should use -m N\n",
      "If O=M                                                -n N\n",
      u::rule, u::data, "\n"};
  print_usage(lines, static_cast<int>(sizeof lines / sizeof lines[0]));
}

void locerr(const char *message) {
  std::fprintf(stderr, "%s: %s Exiting....\n", prog, message);
  std::exit(1);
}

void fail(const Status &st) {
  switch (st.form) {
    case rova::Form::line: std::fprintf(stderr, "%s: %s\n", prog, st.text); break;
    case rova::Form::exiting: locerr(st.text);
    case rova::Form::array_library: kalvoerror(st.text);
  }
  std::exit(1);
}

void say_how_reading_ended(const SampleRead &got) {
  char text[160];
  if (reading_notice(got, text, sizeof text)) std::fprintf(stderr, "%s: %s\n", prog, text);
}

int parse_threads(const char *arg) {
  char *end;
  errno = 0;
  const long t = std::strtol(arg, &end, 10);
  if (end == arg || *end != '\0' || errno != 0 || t < 0 || t > rova::max_threads)
    locerr("-t takes a number of threads from 0 (every core) to 1024");
  return static_cast<int>(t);
}

namespace {

// The temporary file of the output file being written, removed when the
// process ends before it is renamed.
char pending[4096];

void remove_pending() {
  if (pending[0] != '\0') unlink(pending);
  pending[0] = '\0';
}

// The folder of path ("." for a bare name, "/" for a name in the root)
// into dir.
void folder_of(const char *path, char *dir, std::size_t size) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr)
    std::snprintf(dir, size, ".");
  else if (slash == path)
    std::snprintf(dir, size, "/");
  else
    std::snprintf(dir, size, "%.*s", static_cast<int>(slash - path), path);
}

// The folder resolved and the last name of path, for a path that does not
// exist: two spellings of one place give the same text.
bool place_of(const char *path, char *text, std::size_t size) {
  char dir[4096], real[PATH_MAX];
  folder_of(path, dir, sizeof dir);
  if (realpath(dir, real) == nullptr) return false;
  std::snprintf(text, size, "%s/%s", real, basename(path));
  return true;
}

}  // namespace

bool open_output_file(const char *path, OutputFile *out) {
  *out = OutputFile{};
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    out->f = std::fopen(path, "w");
    std::snprintf(out->path, sizeof out->path, "%s", path);
    return out->f != nullptr;
  }
  char target[PATH_MAX];
  if (exists) {
    if (realpath(path, target) == nullptr) return false;
  } else {
    std::snprintf(target, sizeof target, "%s", path);
  }
  char dir[4096];
  folder_of(target, dir, sizeof dir);
  const int n = std::snprintf(out->temp, sizeof out->temp, "%s/.%s.XXXXXX", dir, basename(target));
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof out->temp) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (std::atexit(remove_pending) != 0) return false;
  const int fd = mkstemp(out->temp);
  if (fd < 0) {
    out->temp[0] = '\0';
    // No file can be made beside it: an existing file that may be written
    // is written at the end, from memory.
    if (!exists || (errno != EACCES && errno != EPERM && errno != EROFS) ||
        access(target, W_OK) != 0)
      return false;
    out->f = open_memstream(&out->text, &out->size);
    out->in_memory = out->f != nullptr;
    std::snprintf(out->path, sizeof out->path, "%s", target);
    return out->f != nullptr;
  }
  std::snprintf(pending, sizeof pending, "%s", out->temp);
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  out->f = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
  if (out->f == nullptr) {
    const int err = errno;
    close(fd);
    remove_pending();
    out->temp[0] = '\0';
    errno = err;
    return false;
  }
  std::snprintf(out->path, sizeof out->path, "%s", target);
  return true;
}

bool close_output_file(OutputFile *out, bool keep) {
  if (out->f == nullptr) return false;
  bool ok = keep && std::fflush(out->f) == 0 && !std::ferror(out->f);
  ok = std::fclose(out->f) == 0 && ok;
  out->f = nullptr;
  if (out->in_memory) {
    std::FILE *f = ok ? std::fopen(out->path, "w") : nullptr;
    ok = f != nullptr && std::fwrite(out->text, 1, out->size, f) == out->size;
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    std::free(out->text);
    out->text = nullptr;
    out->in_memory = false;
    return ok;
  }
  if (out->temp[0] == '\0') return ok;
  ok = ok && rename(out->temp, out->path) == 0;
  if (ok) pending[0] = '\0';
  remove_pending();
  out->temp[0] = '\0';
  return ok;
}

bool same_file(const char *path, const char *other) {
  struct stat a, b;
  const bool has_a = stat(path, &a) == 0, has_b = stat(other, &b) == 0;
  if (has_a || has_b) return has_a && has_b && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  char pa[PATH_MAX + 256], pb[PATH_MAX + 256];
  return place_of(path, pa, sizeof pa) && place_of(other, pb, sizeof pb) &&
         std::strcmp(pa, pb) == 0;
}

bool same_file(const char *path, std::FILE *stream) {
  struct stat a, b;
  const int fd = fileno(stream);
  return fd >= 0 && stat(path, &a) == 0 && fstat(fd, &b) == 0 && S_ISREG(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Columns parse_columns(const char *arg) {
  Columns c;
  long v[2] = {0, 0};
  const char *p = arg;
  for (int k = 0; k < 2; ++k) {
    char *end;
    errno = 0;
    v[k] = std::isdigit(static_cast<unsigned char>(*p)) ? std::strtol(p, &end, 10) : 0;
    if (v[k] < 1 || v[k] > 100000 || errno != 0 || *end != (k == 0 ? ',' : '\0'))
      locerr("-c takes the columns of E and O counted from 1, as in -c 2,3");
    p = end + 1;
  }
  c.e = static_cast<int>(v[0]);
  c.o = static_cast<int>(v[1]);
  return c;
}

void fail_reading(const char *file, const Status &st) {
  if (st.form == rova::Form::array_library) fail(st);
  Status named = st;
  std::snprintf(named.text, sizeof named.text, "%.100s: %.150s",
                file != nullptr ? file : "standard input", st.text);
  fail(named);
}
