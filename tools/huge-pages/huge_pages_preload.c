// Preloaded into the compilers and linkers of our builds: every large private
// anonymous mapping they make is marked for transparent huge pages. GCC's
// garbage-collected heap comes from such mappings, clang's and the linkers'
// from malloc (GLIBC_TUNABLES=glibc.malloc.hugetlb=1 covers those). On the
// virtual machines we build on a page fault costs about 15 us, and one large
// compile takes over 100,000 of them; with 2 MiB pages it takes a few
// thousand. The kernel's THP mode "madvise" is all this needs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

typedef void* (*mmap_function)(void*, size_t, int, int, int, off_t);

static const size_t kLargeMapping = (size_t)1 << 20;

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static mmap_function next_mmap;
    if (!next_mmap) {
        next_mmap = (mmap_function)dlsym(RTLD_NEXT, "mmap");
    }
    void* mapping = next_mmap(address, length, protection, flags, fd, offset);
    if (mapping != MAP_FAILED && (flags & MAP_ANONYMOUS) && !(flags & MAP_SHARED) &&
        length >= kLargeMapping) {
        (void)madvise(mapping, length, MADV_HUGEPAGE);
    }
    return mapping;
}

// glibc's 64-bit name for the same call on x86-64.
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));
