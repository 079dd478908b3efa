/*
 * Produces random version-4 UUID texts from a generator that each thread owns. random_uuid
 * compares the generator's generation with the process-wide one and seeds it when they differ,
 * which covers both a thread's first call and the first call after a fork. Two 64-bit outputs then
 * become the 16 bytes that are printed in hex.
 */
#include "util/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

// Bumped in a forked child so that no thread there continues its parent's sequence.
std::atomic<uint64_t> g_forkGeneration{1};
std::atomic<uint64_t> g_seedCounter{0};
pthread_once_t g_atforkOnce = PTHREAD_ONCE_INIT;

void onForkChild() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }
void registerAtfork() { pthread_atfork(nullptr, nullptr, onForkChild); }

// Advances x as well as returning a mixed value, so repeated calls on the same variable give
// different words.
uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256**, one per thread: no lock, no shared state, 2^256 - 1 period.
struct Generator {
    uint64_t s[4];
    uint64_t generation;  // 0 = not seeded yet

    void seed() {
        uint64_t words[4] = {};
        ssize_t got = getrandom(words, sizeof(words), GRND_NONBLOCK);
        // Without kernel entropy (early boot), mix what is distinct per thread and per call.
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t mix = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
        mix ^= static_cast<uint64_t>(getpid()) << 32;
        mix ^= reinterpret_cast<uintptr_t>(this);
        mix += g_seedCounter.fetch_add(1, std::memory_order_relaxed) * 0xd1b54a32d192ed03ULL;
        for (int i = 0; i < 4; ++i) {
            // A short or failed getrandom contributes nothing; the mixed clock, process id,
            // address and counter then carry the seed alone.
            s[i] = (got == static_cast<ssize_t>(sizeof(words)) ? words[i] : 0) ^ splitmix64(mix);
        }
        // An all-zero state would yield zero for ever.
        if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;
    }

    uint64_t next() {
        const uint64_t result = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

thread_local Generator t_generator = {{0, 0, 0, 0}, 0};

}  // namespace

char* random_uuid(char* buffer) {
    // Registered before the first seeding, so a child forked later finds a changed generation and
    // does not repeat its parent's identifiers.
    pthread_once(&g_atforkOnce, registerAtfork);
    Generator& gen = t_generator;
    uint64_t generation = g_forkGeneration.load(std::memory_order_relaxed);
    // The global value starts at 1 and a new generator at 0, so a thread's first call seeds.
    if (gen.generation != generation) {
        gen.seed();
        gen.generation = generation;
    }
    uint8_t bytes[16];
    uint64_t hi = gen.next(), lo = gen.next();
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(hi >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(lo >> (8 * i));
    }
    bytes[6] = static_cast<uint8_t>(0x40 | (bytes[6] & 0x0f));  // version 4
    bytes[8] = static_cast<uint8_t>(0x80 | (bytes[8] & 0x3f));  // variant: 8, 9, a or b

    static const char kHex[] = "0123456789abcdef";
    char* out = buffer;
    for (int i = 0; i < 16; ++i) {
        *out++ = kHex[bytes[i] >> 4];
        *out++ = kHex[bytes[i] & 0x0f];
        // Dashes after 4, 6, 8 and 10 bytes give the groups 8-4-4-4-12: 32 digits and 4 dashes.
        if (i == 3 || i == 5 || i == 7 || i == 9) *out++ = '-';
    }
    *out = '\0';
    return buffer;
}
