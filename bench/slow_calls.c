/* Makes each write(2) and writev(2) of a program dearer by a wait, as calls cost on machines where
 * a trap into the system is slow, so that a listing's plan and speed can be seen there from a
 * machine where calls are cheap. Linux with glibc; the wait spins, as a slow trap keeps its core:
 *
 *   SLOW_CALL_NS=1100 LD_PRELOAD=build-bench/bench/slow_calls.so build/sequence-lister <in
 *
 * SLOW_CALL_NS is the nanoseconds added to each call, 1100 where it is not set. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static long long wait_ns = -1;

static long long now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void wait_as_a_slow_call(void)
{
    if (wait_ns < 0) {
        const char* text = getenv("SLOW_CALL_NS");
        wait_ns = text != NULL ? atoll(text) : 1100;
    }
    const long long until = now_ns() + wait_ns;
    while (now_ns() < until) {
    }
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*system_write)(int, const void*, size_t);
    if (system_write == NULL)
        *(void**)&system_write = dlsym(RTLD_NEXT, "write");
    wait_as_a_slow_call();
    return system_write(fd, data, size);
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static ssize_t (*system_writev)(int, const struct iovec*, int);
    if (system_writev == NULL)
        *(void**)&system_writev = dlsym(RTLD_NEXT, "writev");
    wait_as_a_slow_call();
    return system_writev(fd, pieces, count);
}
