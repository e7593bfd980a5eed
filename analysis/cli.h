// cli.h - the program side of the analyses: jackstat's option parser and
// the variables it sets, the program name, the usage texts and the
// messages on standard error.  Only the programs' main functions use this;
// the analysis core (rova-rar.h) takes the Settings these are copied into
// once.
#ifndef ROVA_CLI_H
#define ROVA_CLI_H

#include <cstdio>

#include "rova-rar.h"

// ---- jackstat's options: the targets of the parser ----
extern int JACK;        // number of jackknife groups
extern double N;        // normalization of the observable (printed as NM)
extern double M;        // normalization of the fluctuations (factor of CHI)
extern double NE;       // normalization of the energy
extern double beta;     // inverse temperature, factor of the specific heat
extern int maxdat;      // largest number of pairs read
extern int VERBOSE;     // nonzero: four count columns in the report
extern char prog[200];  // base name of argv[0], at most 199 characters

// prog from argv[0]: its base name, `fallback` when argv[0] is missing
// or empty, cut to 199 characters.
void set_prog(const char *argv0, const char *fallback = "jackstat");
// The start values: JACK 10, N 1.0, M -1.0, NE 1.0, beta 1.0,
// maxdat -1, VERBOSE 0.
void set_defaults();
// Letters that a program beside jackstat takes on top of jackstat's own
// options: `letters` in getopt's syntax (e.g. "S:p:"), none of them one of
// jackstat's; `take` is called for each, in command-line order, with ctx
// and its argument (nullptr for a letter without one); `usage` stands in
// for jackstat's usage text and must not return.  `taken` (may be null)
// names letters of jackstat's that the program gives a meaning of its own:
// they leave jackstat's set, and `letters` must list them.
struct MoreOptions {
  const char *letters;
  void (*take)(void *ctx, int letter, const char *arg);
  void (*usage)();
  void *ctx;
  const char *taken = nullptr;
};

// Parses the options with getopt; calls usage() (more->usage when more is
// given) on -h, -? and on any option the parser rejects.  optind indexes
// the first operand afterwards.
void get_the_options(int argc, char **argv, const MoreOptions *more = nullptr);
// A zero or negative M becomes N (a NaN M stays); maxdat < 1 becomes
// 100000.
void apply_fixups();
// The variables of the parser, once fixed up, as the Settings of a run.
Settings settings_from_options();
// The input stream from the operands left behind optind: standard input
// when there is none, the one operand opened with mode "r" (locerr "Could
// not open data file" when that fails), locerr "Supply only one data file"
// for more than one.  The stream is never closed.
std::FILE *choose_input(int argc, char **argv);
// The usage text on standard error, exit status 1.
[[noreturn]] void usage();
// "prog: message Exiting...." on standard error, exit status 1.
[[noreturn]] void locerr(const char *message);

// The -t argument of the programs that spread their work over threads:
// a whole number from 0 (every core) to rova::max_threads; locerr
// "-t takes a number of threads from 0 (every core) to 1024" otherwise.
int parse_threads(const char *arg);

// ---- An output file written whole or not at all ----
// A regular file (or a name not taken yet) is written to a temporary file
// made beside it (mkstemp, in the same folder, so that the rename stays on
// one file system), which replaces it only once everything is written: a
// failure before that leaves an existing file as it was, and the
// temporary file is removed, on every exit of the process (locerr and
// fail included), unless it was renamed.  The name may be a symbolic link:
// the file it points to is replaced.  A file that already exists keeps
// its permission bits; a new one gets those of fopen (0666 less the
// umask).  Anything else (a device such as /dev/full or /dev/null, a pipe)
// is written in place.  An existing file in a folder where no file can be
// made is kept in memory and written over the file at the end.  One such
// file at a time.
struct OutputFile {
  std::FILE *f = nullptr;
  char path[4096] = "";  // the file it ends up as
  char temp[4096] = "";  // the temporary file, empty when written in place
  char *text = nullptr;  // in memory: the bytes (open_memstream)
  std::size_t size = 0;
  bool in_memory = false;
};
// False, with errno set and nothing left behind, when the file cannot be
// opened.
bool open_output_file(const char *path, OutputFile *out);
// Flushes and closes out->f and, when `keep` (the caller's writes all
// succeeded), renames the temporary file over the file; false when keep
// is false or any of that failed (the temporary file is then removed).
bool close_output_file(OutputFile *out, bool keep = true);
// True when `path` names the same file as `other` (the same device and
// inode; for a path that does not exist, the same folder and name), or,
// when `stream` is given, the file that stream reads.
bool same_file(const char *path, const char *other);
bool same_file(const char *path, std::FILE *stream);

// The -c argument "I,J" of the programs that read lines: the columns of
// E and O, each a whole number from 1 to 100000; locerr "-c takes the
// columns of E and O counted from 1, as in -c 2,3" otherwise.
Columns parse_columns(const char *arg);

// ---- Messages ----
// The message of a failed Status as its Form says, then exit status 1.
[[noreturn]] void fail(const Status &st);
// A failure of the reading of `file` (standard input when null):
// "prog: FILE: message" in the form of st (a line the line reader
// refused, the file named), then exit status 1.
[[noreturn]] void fail_reading(const char *file, const Status &st);
// The notice on how the reading ended, "prog: ..." on standard error,
// when the end has one.
void say_how_reading_ended(const SampleRead &got);

// ---- Usage texts ----
// The lines of jackstat's usage text that the companions repeat.  A line
// may hold "%s" (the program name) or "%d" (the -d default).
namespace usage_line {
inline constexpr char title[] = "Usage: %s  [options] <file>\n";
inline constexpr char j[] = "       -j  : No. jack groups Def. 10\n";
inline constexpr char n[] = "       -n,N: Normalization N of observable               Def. 1.0\n";
inline constexpr char m[] = "       -m,M: Normalization M of fluctuations             Def. N\n";
inline constexpr char v[] = "       -v  : Prints more information on the results line.\n";
inline constexpr char d[] = "       -d  : Give the maximum number of data points read.Def. %d\n";
inline constexpr char e[] = "       -e  : Normalization NE for energy.\n";
inline constexpr char b[] = "       -b  : beta for specific heat.\n";
inline constexpr char t[] = "       -t  : Threads to spread the work over (0: every core) Def. 1\n";
inline constexpr char c[] = "       -c  : Columns of E and O, counted from 1 (as in -c 2,3).\n";
inline constexpr char rule[] =
    "-----------------------------------------------------------------------\n";
inline constexpr char data[] =
    "Data is in two columns in <file> or stdin, total energy and observable.\n";
}  // namespace usage_line

// Writes lines[0..count-1] to standard error as one piece, "%s" replaced
// by prog and "%d" by the -d default, and ends the process with status 1.
[[noreturn]] void print_usage(const char *const *lines, int count);

#endif  // ROVA_CLI_H
