// heap_spy - a recording interposer on malloc, calloc and free for the
// array library's tests.
//
// The test executables are linked with -Wl,--wrap=malloc,--wrap=calloc,
// --wrap=free, so every call to those three in the objects linked into the
// executable (the library's objects among them) lands in heap_spy.cpp's
// __wrap_ functions, which record it and pass it on to the real routine
// (the C library's, or the sanitizer's in a sanitizer build).  Calls from
// shared libraries (libstdc++'s operator new, the C library itself) are
// not wrapped and not seen.  Recording is switched on only around the
// library call under test.
#ifndef ARRAYS_TESTS_HEAP_SPY_H
#define ARRAYS_TESTS_HEAP_SPY_H

#include <cstddef>
#include <vector>

namespace spy {

enum class Kind { malloc, calloc };

struct Request {
    Kind kind;
    std::size_t bytes; // calloc: count * size
    void *block;       // what the heap returned (nullptr when refused)
};

struct Log {
    std::vector<Request> requests;
    std::vector<void *> frees; // in call order
};

// Byte written over every block that malloc returns while recording, so a
// test can tell which bytes the code under test wrote.
constexpr unsigned char fresh_byte = 0xA5;

void start();
Log stop();

// Runs f with recording on and returns what it asked of the heap.
template <class F>
Log during(F &&f)
{
    start();
    f();
    return stop();
}

// From now on the nth request (1-based) returns nullptr without asking the
// heap; the requests before it are served.  For death tests: call it in
// the statement that is to die.
void refuse_request(int nth);

} // namespace spy

#endif
