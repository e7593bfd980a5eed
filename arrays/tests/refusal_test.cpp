// A refused block ends the run: three lines on standard error and exit
// status 1, with the failure text of the block that was refused.
//
// Refusals are made two ways.  The heap interposer refuses the nth request
// of one allocator call, which picks out every block of every allocator.
// Blocks of more than a petabyte are refused by the real heap, in the
// plain build and under AddressSanitizer alike (its allocator returns
// null for them because this test runs with allocator_may_return_null=1,
// and the child's leak check is off: the blocks obtained before the
// refusal are, by design, not given back).
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "heap_spy.h"
#include "kalvoutil.h"

namespace {

// A regular expression matching exactly the three lines around text.
std::string kalvoerror_output(const std::string &text)
{
    std::string escaped;
    for (char ch : "Kalvo run-time error...\n" + text + "\n...now exiting to system...\n") {
        if (std::string(".[]{}()*+?|^$\\").find(ch) != std::string::npos)
            escaped += '\\';
        escaped += ch;
    }
    return "^" + escaped + "$";
}

struct Refusal {
    const char *routine;
    int block; // which request of the call is refused
    const char *text;
    void (*call)();
};

const Refusal refusals[] = {
    {"vector", 1, "allocation failure in vector()", [] { (void)vector(1, 10); }},
    {"ivector", 1, "allocation failure in ivector()", [] { (void)ivector(-5, 5); }},
    {"cvector", 1, "allocation failure in cvector()", [] { (void)cvector(0, 9); }},
    {"lvector", 1, "allocation failure in lvector()", [] { (void)lvector(1, 3); }},
    {"dvector", 1, "allocation failure in dvector()", [] { (void)dvector(1, 10); }},
    {"slvector", 1, "allocation failure in lvector()", [] { (void)slvector(1, 3); }},
    {"civector", 1, "allocation failure in ivector()", [] { (void)civector(-3, 3); }},
    {"cdvector", 1, "allocation failure in dvector()", [] { (void)cdvector(1, 20); }},
    {"matrix", 1, "allocation failure 1 in matrix()", [] { (void)matrix(1, 3, 1, 4); }},
    {"matrix", 2, "allocation failure 2 in matrix()", [] { (void)matrix(1, 3, 1, 4); }},
    {"dmatrix", 1, "allocation failure 1 in matrix()", [] { (void)dmatrix(0, 1, 0, 1); }},
    {"dmatrix", 2, "allocation failure 2 in matrix()", [] { (void)dmatrix(0, 1, 0, 1); }},
    {"imatrix", 1, "allocation failure 1 in matrix()", [] { (void)imatrix(-1, 1, -2, 2); }},
    {"imatrix", 2, "allocation failure 2 in matrix()", [] { (void)imatrix(-1, 1, -2, 2); }},
    {"cimatrix", 1, "allocation failure 1 in matrix()", [] { (void)cimatrix(0, 0, 0, 0); }},
    {"cimatrix", 2, "allocation failure 2 in matrix()", [] { (void)cimatrix(0, 0, 0, 0); }},
    {"cdmatrix", 1, "allocation failure 1 in matrix()", [] { (void)cdmatrix(1, 2, 1, 2); }},
    {"cdmatrix", 2, "allocation failure 2 in matrix()", [] { (void)cdmatrix(1, 2, 1, 2); }},
    {"submatrix", 1, "allocation failure in submatrix()",
     [] {
         float **m = matrix(1, 4, 1, 4);
         spy::refuse_request(1);
         (void)submatrix(m, 2, 3, 2, 3, 1, 1);
     }},
    {"convert_matrix", 1, "allocation failure in convert_matrix()",
     [] {
         static float storage[6];
         (void)convert_matrix(storage, 1, 2, 1, 3);
     }},
    {"f3tensor", 1, "allocation failure 1 in f3tensor()", [] { (void)f3tensor(1, 2, 1, 3, 1, 4); }},
    {"f3tensor", 2, "allocation failure 2 in f3tensor()", [] { (void)f3tensor(1, 2, 1, 3, 1, 4); }},
    {"f3tensor", 3, "allocation failure 3 in f3tensor()", [] { (void)f3tensor(1, 2, 1, 3, 1, 4); }},
    {"d3tensor", 1, "allocation failure 1 in f3tensor()", [] { (void)d3tensor(0, 1, 0, 1, 0, 1); }},
    {"d3tensor", 2, "allocation failure 2 in f3tensor()", [] { (void)d3tensor(0, 1, 0, 1, 0, 1); }},
    {"d3tensor", 3, "allocation failure 3 in d3tensor()", [] { (void)d3tensor(0, 1, 0, 1, 0, 1); }},
    {"cd3tensor", 1, "allocation failure 1 in f3tensor()", [] { (void)cd3tensor(0, 1, 0, 1, 0, 1); }},
    {"cd3tensor", 2, "allocation failure 2 in f3tensor()", [] { (void)cd3tensor(0, 1, 0, 1, 0, 1); }},
    {"cd3tensor", 3, "allocation failure 3 in d3tensor()", [] { (void)cd3tensor(0, 1, 0, 1, 0, 1); }},
    {"d4tensor", 1, "allocation failure 1 in d4tensor()", [] { (void)d4tensor(1, 2, 1, 2, 1, 2, 1, 2); }},
    {"d4tensor", 2, "allocation failure 2 in d4tensor()", [] { (void)d4tensor(1, 2, 1, 2, 1, 2, 1, 2); }},
    {"d4tensor", 3, "allocation failure 3 in d4tensor()", [] { (void)d4tensor(1, 2, 1, 2, 1, 2, 1, 2); }},
    {"d4tensor", 4, "allocation failure 4 in d4tensor()", [] { (void)d4tensor(1, 2, 1, 2, 1, 2, 1, 2); }},
    {"cd4tensor", 1, "allocation failure 1 in d4tensor()", [] { (void)cd4tensor(1, 2, 0, 1, 5, 6, -1, 0); }},
    {"cd4tensor", 2, "allocation failure 2 in d4tensor()", [] { (void)cd4tensor(1, 2, 0, 1, 5, 6, -1, 0); }},
    {"cd4tensor", 3, "allocation failure 3 in d4tensor()", [] { (void)cd4tensor(1, 2, 0, 1, 5, 6, -1, 0); }},
    {"cd4tensor", 4, "allocation failure 4 in d4tensor()", [] { (void)cd4tensor(1, 2, 0, 1, 5, 6, -1, 0); }},
};

TEST(RefusalDeathTest, EveryBlockReportsItsOwnText)
{
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(std::string(r.routine) + " block " + std::to_string(r.block));
        // submatrix arms the refusal itself, after its source is made.
        const int nth = std::string(r.routine) == "submatrix" ? 0 : r.block;
        EXPECT_EXIT(
            {
                spy::refuse_request(nth);
                r.call();
            },
            testing::ExitedWithCode(1), kalvoerror_output(r.text));
    }
}

// The output of a refusal by the real heap.  AddressSanitizer's allocator,
// told to return null, says so in one warning line of its own first.
std::string heap_refusal_output(const std::string &text)
{
    std::string expected = kalvoerror_output(text);
#if defined(__SANITIZE_ADDRESS__)
    expected.insert(1, "(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ "
                       "bytes\n)?");
#endif
    return expected;
}

// Element blocks of 2^48 elements (1 to 2 PiB): more than the address
// space, refused by the heap itself.
TEST(RefusalDeathTest, HeapRefusesHugeElementBlocks)
{
    EXPECT_EXIT((void)dmatrix(1, 65536, INT_MIN, INT_MAX), testing::ExitedWithCode(1),
                heap_refusal_output("allocation failure 2 in matrix()"));
    EXPECT_EXIT((void)cdmatrix(1, 65536, INT_MIN, INT_MAX), testing::ExitedWithCode(1),
                heap_refusal_output("allocation failure 2 in matrix()"));
    EXPECT_EXIT((void)f3tensor(1, 256, 1, 256, INT_MIN, INT_MAX), testing::ExitedWithCode(1),
                heap_refusal_output("allocation failure 3 in f3tensor()"));
    EXPECT_EXIT((void)cd3tensor(1, 256, 1, 256, INT_MIN, INT_MAX), testing::ExitedWithCode(1),
                heap_refusal_output("allocation failure 3 in d3tensor()"));
    EXPECT_EXIT((void)d4tensor(1, 16, 1, 16, 1, 256, INT_MIN, INT_MAX),
                testing::ExitedWithCode(1), heap_refusal_output("allocation failure 4 in d4tensor()"));
}

// A block whose size cannot be represented is never requested; the run
// ends as if the heap had refused it.
TEST(RefusalDeathTest, UnrepresentableBlockEndsTheRunLikeARefusal)
{
    EXPECT_EXIT((void)dvector(5, 3), testing::ExitedWithCode(1),
                kalvoerror_output("allocation failure in dvector()"));
    EXPECT_EXIT((void)cdmatrix(1, 2, 0, -2), testing::ExitedWithCode(1),
                kalvoerror_output("allocation failure 2 in matrix()"));
    EXPECT_EXIT((void)cd4tensor(1, 1, 1, 1, 1, 1, 10, 1), testing::ExitedWithCode(1),
                kalvoerror_output("allocation failure 4 in d4tensor()"));
}

TEST(KalvoerrorDeathTest, PrintsThreeLinesAndExitsWithStatusOne)
{
    EXPECT_EXIT(kalvoerror("any one-line text"), testing::ExitedWithCode(1),
                kalvoerror_output("any one-line text"));
    EXPECT_EXIT(kalvoerror(""), testing::ExitedWithCode(1), kalvoerror_output(""));
}

// kalvoerror ends through exit, so output the caller has buffered still
// reaches its file.
TEST(KalvoerrorDeathTest, BufferedOutputIsFlushed)
{
    const std::string path = testing::TempDir() + "kalvoerror_flush.txt";
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            std::FILE *f = std::fopen(path.c_str(), "w");
            if (f == nullptr)
                std::_Exit(2);
            std::setvbuf(f, nullptr, _IOFBF, 4096);
            std::fputs("buffered line\n", f);
            kalvoerror("allocation failure in dvector()");
        },
        testing::ExitedWithCode(1), kalvoerror_output("allocation failure in dvector()"));
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "buffered line\n");
    std::remove(path.c_str());
}

} // namespace
