// Lets the shipped executables start on C libraries older than the one they are built
// with (2.34 and later): the static libraries linked in were built against the newer one.
//
// GCC 12's static unwinder (libgcc_eh) looks up the frame tables of the code an exception
// passes through with _dl_find_object, which the C library has only from 2.35 on. This
// definition hands the call on to the C library's own function where there is one, and
// otherwise finds the object with dl_iterate_phdr, as the unwinder did before. It is
// hidden, so the shared libraries of the process keep using the C library's.
//
// Tk calls hypot, whose default version in libm is 2.35's; linked with --wrap=hypot, its
// calls land here and go to the older version of the same function.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef int (*FindObject)(void*, struct dl_find_object*);

int tovu_find_object_by_program_headers(void* address, struct dl_find_object* result);

struct Search {
    uintptr_t address;
    struct dl_find_object* result;
    int found;
};

static int look_at_object(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct Search* search = data;
    uintptr_t start = UINTPTR_MAX;
    uintptr_t end = 0;
    int inside = 0;
    const ElfW(Phdr)* eh_frame = NULL;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* header = &info->dlpi_phdr[i];
        if (header->p_type == PT_GNU_EH_FRAME) eh_frame = header;
        if (header->p_type != PT_LOAD) continue;
        const uintptr_t from = info->dlpi_addr + header->p_vaddr;
        const uintptr_t to = from + header->p_memsz;
        if (from < start) start = from;
        if (to > end) end = to;
        if (search->address >= from && search->address < to) inside = 1;
    }
    if (!inside) return 0;
    memset(search->result, 0, sizeof *search->result);
    search->result->dlfo_map_start = (void*)start;
    search->result->dlfo_map_end = (void*)end;
    if (eh_frame != NULL) {
        search->result->dlfo_eh_frame = (void*)(info->dlpi_addr + eh_frame->p_vaddr);
    }
    search->found = 1;
    return 1;
}

// Also used by the tests, to compare it with the C library's function.
__attribute__((visibility("hidden"))) int tovu_find_object_by_program_headers(
    void* address, struct dl_find_object* result) {
    struct Search search = {(uintptr_t)address, result, 0};
    dl_iterate_phdr(look_at_object, &search);
    return search.found ? 0 : -1;
}

static FindObject g_find = tovu_find_object_by_program_headers;

// Chosen before main, so that a throw never has to look the function up.
__attribute__((constructor)) static void choose_find_object(void) {
    FindObject own = (FindObject)dlvsym(RTLD_DEFAULT, "_dl_find_object", "GLIBC_2.35");
    if (own != NULL) g_find = own;
}

__attribute__((visibility("hidden"))) int _dl_find_object(void* address,
                                                          struct dl_find_object* result) {
    return g_find(address, result);
}

__asm__(".symver hypot_of_glibc_2_2_5, hypot@GLIBC_2.2.5");
double hypot_of_glibc_2_2_5(double x, double y);

double __wrap_hypot(double x, double y);
double __wrap_hypot(double x, double y) { return hypot_of_glibc_2_2_5(x, y); }
