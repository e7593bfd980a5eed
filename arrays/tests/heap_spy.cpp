#include "heap_spy.h"

#include <cstring>

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void __real_free(void *p);
}

namespace {

// Fixed storage: the interposer must not allocate while it records.
constexpr int capacity = 64;
spy::Request requests[capacity];
void *frees[capacity];
int request_count = 0;
int free_count = 0;
bool recording = false;
int refuse_nth = 0; // 0: serve every request
int served = 0;     // requests seen since refuse_request

// Blocks larger than this are not painted, so a test never touches a
// large block's pages through the interposer.
constexpr std::size_t paint_limit = std::size_t{1} << 20;

bool refuse_this()
{
    return refuse_nth > 0 && ++served == refuse_nth;
}

void note(spy::Kind kind, std::size_t bytes, void *block)
{
    if (recording && request_count < capacity)
        requests[request_count++] = {kind, bytes, block};
}

} // namespace

extern "C" {

void *__wrap_malloc(std::size_t size)
{
    if (refuse_this())
        return nullptr;
    void *block = __real_malloc(size);
    if (recording && block != nullptr && size <= paint_limit)
        std::memset(block, spy::fresh_byte, size);
    note(spy::Kind::malloc, size, block);
    return block;
}

void *__wrap_calloc(std::size_t count, std::size_t size)
{
    if (refuse_this())
        return nullptr;
    void *block = __real_calloc(count, size);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes))
        bytes = 0;
    note(spy::Kind::calloc, bytes, block);
    return block;
}

void __wrap_free(void *p)
{
    if (recording && free_count < capacity)
        frees[free_count++] = p;
    __real_free(p);
}

} // extern "C"

namespace spy {

void start()
{
    request_count = 0;
    free_count = 0;
    recording = true;
}

Log stop()
{
    recording = false;
    Log log;
    log.requests.assign(requests, requests + request_count);
    log.frees.assign(frees, frees + free_count);
    return log;
}

void refuse_request(int nth)
{
    refuse_nth = nth;
    served = 0;
}

} // namespace spy
