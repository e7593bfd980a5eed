// One series accumulated on P MPI ranks, each a consecutive piece of it in
// a rova::Stream, the pieces combined on rank 0 through their saved states,
// gathered and merged in rank order.  The report is the same, byte for
// byte, for every P that splits the series at bin boundaries of the final
// width: a stream's bins depend only on their pairs, and its complements
// are summed exactly.
//
// The series is a moving average of 8 uniform deviates, E_i = sum_{k<8}
// u(i - k) and O_i = E_i + v(i), where u(j) and v(j) come from a hash of j
// alone (splitmix64, S. Vigna), so that any rank makes any stretch of it
// without the others; its E has tau_int = 4 exactly.
//
//   mpirun -np 4 stream_mpi [pairs]      (default 65536)
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <rova_stream.h>

namespace {

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

double deviate(std::uint64_t j, std::uint64_t stream) {
  return static_cast<double>(splitmix64(2 * j + stream) >> 11) * 0x1p-53 - 0.5;
}

// Pairs first .. first+count-1 of the series.
void simulate(long first, long count, rova::Stream &s) {
  for (long i = first; i < first + count; ++i) {
    double e = 0.0;
    for (long k = 0; k < 8; ++k) e += deviate(static_cast<std::uint64_t>(i - k + 8), 0);
    s.add(e, e + deviate(static_cast<std::uint64_t>(i), 1));
  }
}

int finish(int code) {
  MPI_Finalize();
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const long n = argc > 1 ? std::atol(argv[1]) : 65536;

  rova::Stream piece;
  if (!rova::Stream::create({.JACK = 10, .N = 1.0, .M = 1.0, .NE = 1.0, .beta = 1.0, .binw = 0}, &piece).ok())
    MPI_Abort(MPI_COMM_WORLD, 1);
  const long first = n * rank / size, last = n * (rank + 1) / size;
  simulate(first, last - first, piece);

  // Each rank's state, gathered on rank 0 in rank order.
  std::vector<unsigned char> state(piece.saved_size());
  if (!piece.save(state.data(), state.size()).ok()) MPI_Abort(MPI_COMM_WORLD, 1);
  const int bytes = static_cast<int>(state.size());
  std::vector<int> sizes(static_cast<std::size_t>(size)), offsets(static_cast<std::size_t>(size));
  MPI_Gather(&bytes, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<unsigned char> all;
  if (rank == 0) {
    int at = 0;
    for (int r = 0; r < size; ++r) {
      offsets[static_cast<std::size_t>(r)] = at;
      at += sizes[static_cast<std::size_t>(r)];
    }
    all.resize(static_cast<std::size_t>(at));
  }
  MPI_Gatherv(state.data(), bytes, MPI_UNSIGNED_CHAR, all.data(), sizes.data(), offsets.data(),
              MPI_UNSIGNED_CHAR, 0, MPI_COMM_WORLD);
  if (rank != 0) return finish(0);

  rova::Stream merged;
  for (int r = 0; r < size; ++r) {
    rova::Stream s;
    const rova::Status st = rova::Stream::load(all.data() + offsets[static_cast<std::size_t>(r)],
                                               static_cast<std::size_t>(sizes[static_cast<std::size_t>(r)]), &s);
    if (!st.ok()) {
      std::fprintf(stderr, "stream_mpi: rank %d: %s\n", r, st.text);
      return finish(1);
    }
    if (r == 0) {
      merged = static_cast<rova::Stream &&>(s);
    } else if (const rova::Status m = merged.merge(s); !m.ok()) {
      std::fprintf(stderr, "stream_mpi: %s\n", m.text);
      return finish(1);
    }
  }
  rova::StreamResult res;
  const rova::Status st = merged.result(&res, true);
  if (!st.ok()) {
    std::fprintf(stderr, "stream_mpi: %s\n", st.text);
    return finish(1);
  }
  if (!rova::write_stream_report(stdout, res, true).ok() || !rova::write_stream_levels(stdout, res).ok())
    return finish(1);
  return finish(0);
}
