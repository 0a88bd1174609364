// A Pd loader plug-in that runs the macOS (Mach-O) builds of the plug-ins
// in a Linux Pd: test equipment, so that their machine code can be tested
// here. Loaded with `pd -lib <dir>/macho_loader`, it registers a loader
// that Pd asks, for each folder of its path, after its own loader failed:
// it finds <class>.d_fat (or another name Pd on macOS loads), takes the
// slice of this processor, maps its segments, applies its rebases and
// binds (dyld's opcode streams, the lazy ones at once), binds its imports
// to this Pd's functions and the C library's (Mach-O names carry a leading
// underscore), runs its initialisers and calls its setup function.
//
// x86_64 code follows the same calling convention on macOS and Linux. On
// arm64 Apple's convention passes variadic arguments on the stack: each
// variadic function the plug-ins import goes through a bridge below that
// reads them from there. Anything else it does not know (another fixup
// format, thread-locals, an import it cannot find) stops the load with a
// line saying what.
#include <m_pd.h>

#include <assert.h>
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
typedef int (*loader_t)(void *canvas, const char *classname, const char *path);
void sys_register_loader(loader_t loader);
void __stack_chk_fail(void);
}

namespace {

// ---- the Mach-O records used (layouts as in the file, little-endian)

struct mach_header_64 {
    uint32_t magic, cputype, cpusubtype, filetype, ncmds, sizeofcmds, flags, reserved;
};
struct load_command {
    uint32_t cmd, cmdsize;
};
struct segment_command_64 {
    uint32_t cmd, cmdsize;
    char segname[16];
    uint64_t vmaddr, vmsize, fileoff, filesize;
    uint32_t maxprot, initprot, nsects, flags;
};
struct section_64 {
    char sectname[16], segname[16];
    uint64_t addr, size;
    uint32_t offset, align, reloff, nreloc, flags, reserved1, reserved2, reserved3;
};
struct dyld_info_command {
    uint32_t cmd, cmdsize;
    uint32_t rebase_off, rebase_size, bind_off, bind_size, weak_bind_off, weak_bind_size;
    uint32_t lazy_bind_off, lazy_bind_size, export_off, export_size;
};
struct symtab_command {
    uint32_t cmd, cmdsize, symoff, nsyms, stroff, strsize;
};
struct nlist_64 {
    uint32_t n_strx;
    uint8_t n_type, n_sect;
    uint16_t n_desc;
    uint64_t n_value;
};

const uint32_t kMagic64 = 0xfeedfacf, kFatMagic = 0xcafebabe, kBundle = 8;
const uint32_t kCpuX86_64 = 0x01000007, kCpuArm64 = 0x0100000c;
enum : uint32_t {
    LC_SYMTAB = 0x2, LC_DYSYMTAB = 0xb, LC_LOAD_DYLIB = 0xc, LC_SEGMENT_64 = 0x19, LC_UUID = 0x1b,
    LC_CODE_SIGNATURE = 0x1d, LC_DYLD_INFO = 0x22, LC_VERSION_MIN_MACOSX = 0x24,
    LC_FUNCTION_STARTS = 0x26, LC_DATA_IN_CODE = 0x29, LC_SOURCE_VERSION = 0x2a,
    LC_BUILD_VERSION = 0x32, LC_DYLD_INFO_ONLY = 0x80000022
};
// section types (the low byte of a section's flags)
const uint32_t kModInitFuncPointers = 0x9, kThreadLocalFirst = 0x11, kThreadLocalLast = 0x15,
               kInitFuncOffsets = 0x16;

#if defined(__x86_64__)
const uint32_t kOurCpu = kCpuX86_64;
#elif defined(__aarch64__)
const uint32_t kOurCpu = kCpuArm64;
#else
#error "the loader runs x86_64 or arm64 Mach-O code on the same processor"
#endif

// ---- what the loaded code imports beside Pd and the C library by name

uintptr_t stack_guard = 0x2f8d3a51c6e4b907u;

extern "C" void stub_binder_called(void)
{
    // every lazy pointer is bound before any code runs
    fprintf(stderr, "macho_loader: dyld_stub_binder called\n");
    abort();
}

// macOS's assert() reports through __assert_rtn(function, file, line,
// expression), glibc's through __assert_fail(expression, file, line,
// function)
extern "C" void assert_rtn(const char *function, const char *file, int line, const char *expression)
{
    __assert_fail(expression, file, (unsigned)line, function);
}

// macOS numbers the detach states 1 (joinable) and 2 (detached), glibc 0
// and 1; macOS's pthread_attr_t (64 bytes) holds glibc's (56 on x86_64, 64
// on arm64)
extern "C" int attr_setdetachstate(pthread_attr_t *attr, int state)
{
    static_assert(sizeof(pthread_attr_t) <= 64, "macOS's pthread_attr_t holds this one");
    return pthread_attr_setdetachstate(attr, state == 2 ? PTHREAD_CREATE_DETACHED
                                             : state == 1 ? PTHREAD_CREATE_JOINABLE
                                                          : -1);
}

// clang on macOS computes the sine and cosine of one angle in one call,
// returning both in two registers (x86_64: xmm0 and xmm1, arm64: d0 and
// d1), as a record of two doubles is returned on Linux as well
struct sine_cosine {
    double sine, cosine;
};
extern "C" sine_cosine sincos_stret(double x)
{
    return {sin(x), cos(x)};
}

#if defined(__aarch64__)
// ---- arm64: Apple passes variadic arguments on the stack, in 8-byte
// slots. Each thunk puts the stack pointer at entry (where those slots
// start) into the register after the named arguments (class_new names six,
// class_addmethod four: both name their first argument type) and jumps to
// its bridge, which reads them through a va_list whose register save areas
// are empty, so that every va_arg comes from the stack.

void from_stack(va_list &ap, void *stack)
{
    struct aapcs64_va_list {
        void *stack, *gr_top, *vr_top;
        int gr_offs, vr_offs;
    } v = {stack, nullptr, nullptr, 0, 0};
    static_assert(sizeof(v) == sizeof(va_list), "AAPCS64 va_list");
    memcpy(&ap, &v, sizeof(v));
}

#define TAP_THUNK(name, reg)                                                                        \
    extern "C" void name##_thunk(void);                                                             \
    __asm__(".text\n.p2align 2\n" #name "_thunk:\n\tmov " #reg ", sp\n\tb " #name "_bridge\n");

TAP_THUNK(post, x1)
TAP_THUNK(startpost, x1)
TAP_THUNK(pd_error, x2)
TAP_THUNK(logpost, x3)
TAP_THUNK(snprintf, x3)
TAP_THUNK(class_new, x6)
TAP_THUNK(class_addmethod, x4)
TAP_THUNK(dsp_add, x2)

// the longest message Pd itself formats
const int kLine = MAXPDSTRING;

extern "C" {
void post_bridge(const char *fmt, void *stack)
{
    va_list ap;
    from_stack(ap, stack);
    char line[kLine];
    vsnprintf(line, sizeof line, fmt, ap);
    post("%s", line);
}
void startpost_bridge(const char *fmt, void *stack)
{
    va_list ap;
    from_stack(ap, stack);
    char line[kLine];
    vsnprintf(line, sizeof line, fmt, ap);
    startpost("%s", line);
}
void pd_error_bridge(const void *object, const char *fmt, void *stack)
{
    va_list ap;
    from_stack(ap, stack);
    char line[kLine];
    vsnprintf(line, sizeof line, fmt, ap);
    pd_error(object, "%s", line);
}
void logpost_bridge(const void *object, int level, const char *fmt, void *stack)
{
    va_list ap;
    from_stack(ap, stack);
    char line[kLine];
    vsnprintf(line, sizeof line, fmt, ap);
    logpost(object, level, "%s", line);
}
int snprintf_bridge(char *s, size_t n, const char *fmt, void *stack)
{
    va_list ap;
    from_stack(ap, stack);
    return vsnprintf(s, n, fmt, ap);
}
// class_new and class_addmethod: the first argument type is named (in a
// register), the others follow on the stack up to a 0
void argument_types(int first, void *stack, int t[MAXPDARG + 1])
{
    va_list ap;
    from_stack(ap, stack);
    t[0] = first;
    for (int i = 1; i <= MAXPDARG; i++)
        t[i] = t[i - 1] ? va_arg(ap, int) : 0;
}
t_class *class_new_bridge(t_symbol *name, t_newmethod make, t_method free, size_t size, int flags,
                          int first, void *stack)
{
    int t[MAXPDARG + 1];
    argument_types(first, stack, t);
    return class_new(name, make, free, size, flags, (t_atomtype)t[0], t[1], t[2], t[3], t[4], t[5], 0);
}
void class_addmethod_bridge(t_class *c, t_method fn, t_symbol *sel, int first, void *stack)
{
    int t[MAXPDARG + 1];
    argument_types(first, stack, t);
    class_addmethod(c, fn, sel, (t_atomtype)t[0], t[1], t[2], t[3], t[4], t[5], 0);
}
void dsp_add_bridge(t_perfroutine f, int n, void *stack)
{
    va_list ap;
    from_stack(ap, stack);
    t_int w[64];
    if (n < 0 || n > 64) {
        fprintf(stderr, "macho_loader: dsp_add with %d arguments\n", n);
        abort();
    }
    for (int i = 0; i < n; i++)
        w[i] = va_arg(ap, t_int);
    dsp_addv(f, n, w);
}
}

// variadic functions with no bridge: importing one stops the load
// (outlet_anything takes its atoms as an array: no bridge needed)
const char *const kNoBridge[] = {"printf", "fprintf", "sprintf", "sscanf", "verbose", "bug", "error",
                                 "pd_vmess", "sys_vgui", "binbuf_addv", nullptr};
#endif

struct stand_in {
    const char *name;
    void *address;
};
const stand_in kStandIns[] = {
    {"___stack_chk_guard", &stack_guard},
    {"___stack_chk_fail", (void *)&__stack_chk_fail},
    {"___bzero", (void *)&bzero},
    {"_bzero", (void *)&bzero},
    {"dyld_stub_binder", (void *)&stub_binder_called},
    {"___assert_rtn", (void *)&assert_rtn},
    {"___sincos_stret", (void *)&sincos_stret},
    {"___error", (void *)&__errno_location},
    {"_pthread_attr_setdetachstate", (void *)&attr_setdetachstate},
#if defined(__aarch64__)
    {"_post", (void *)&post_thunk},
    {"_startpost", (void *)&startpost_thunk},
    {"_pd_error", (void *)&pd_error_thunk},
    {"_logpost", (void *)&logpost_thunk},
    {"_snprintf", (void *)&snprintf_thunk},
    {"_class_new", (void *)&class_new_thunk},
    {"_class_addmethod", (void *)&class_addmethod_thunk},
    {"_dsp_add", (void *)&dsp_add_thunk},
#endif
};

// ---- one image being loaded

struct image {
    const char *file;
    const uint8_t *data; // the slice
    size_t size;
    const segment_command_64 *segs[16];
    int nsegs;
    uint8_t *base;    // where the lowest segment was mapped
    uint64_t vmstart; // its address in the file
    size_t vmsize;
};

bool fail(const image &im, const char *what)
{
    pd_error(nullptr, "macho_loader: %s: %s", im.file, what);
    return false;
}

// the import's address here, or nullptr with a line
void *resolve(const image &im, const char *name, bool weak)
{
    for (const stand_in &s : kStandIns)
        if (!strcmp(s.name, name))
            return s.address;
#if defined(__aarch64__)
    for (const char *const *n = kNoBridge; *n; n++)
        if (name[0] == '_' && !strcmp(name + 1, *n)) {
            char line[200];
            snprintf(line, sizeof line, "%s is variadic and has no bridge for Apple's arm64 convention",
                     name);
            fail(im, line);
            return nullptr;
        }
#endif
    void *p = name[0] == '_' ? dlsym(RTLD_DEFAULT, name + 1) : nullptr;
    // libc++'s operator new and delete and the guards of static locals
    // (the Itanium C++ ABI's names, which libstdc++ shares) from libstdc++,
    // when nothing loaded so far brought it
    if (!p && (!strncmp(name, "__Z", 3) || !strncmp(name, "___cxa_", 7))) {
        static void *libstdcxx = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_GLOBAL);
        p = libstdcxx ? dlsym(libstdcxx, name + 1) : nullptr;
    }
    if (!p && !weak) {
        char line[200];
        snprintf(line, sizeof line, "import %s not found", name);
        fail(im, line);
    }
    return p;
}

struct cursor {
    const uint8_t *p, *end;
    bool bad = false;
    uint64_t uleb()
    {
        uint64_t v = 0;
        for (int shift = 0; p < end && shift < 64; shift += 7) {
            const uint8_t b = *p++;
            v |= (uint64_t)(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        bad = true;
        return v;
    }
    int64_t sleb()
    {
        int64_t v = 0;
        int shift = 0;
        uint8_t b = 0x80;
        while (p < end && (b & 0x80) && shift < 64) {
            b = *p++;
            v |= (int64_t)(b & 0x7f) << shift;
            shift += 7;
        }
        if (b & 0x80)
            bad = true;
        else if (shift < 64 && (b & 0x40))
            v |= -((int64_t)1 << shift);
        return v;
    }
};

// the mapped address of a pointer slot at OFFSET into segment SEG
uint64_t *slot(const image &im, uint64_t seg, uint64_t offset)
{
    if (seg >= (uint64_t)im.nsegs || offset + 8 > im.segs[seg]->vmsize)
        return nullptr;
    return (uint64_t *)(im.base + (im.segs[seg]->vmaddr - im.vmstart) + offset);
}

bool rebase(image &im, const uint8_t *ops, size_t size)
{
    cursor c = {ops, ops + size};
    const uint64_t slide = (uint64_t)(uintptr_t)im.base - im.vmstart;
    uint64_t seg = 0, offset = 0;
    auto one = [&]() {
        uint64_t *p = slot(im, seg, offset);
        if (!p)
            return false;
        *p += slide;
        offset += 8;
        return true;
    };
    while (c.p < c.end && !c.bad) {
        const uint8_t op = *c.p & 0xf0, imm = *c.p & 0x0f;
        c.p++;
        switch (op) {
        case 0x00: // DONE
            return true;
        case 0x10: // SET_TYPE_IMM
            if (imm != 1)
                return fail(im, "rebase of a kind other than a pointer");
            break;
        case 0x20: // SET_SEGMENT_AND_OFFSET_ULEB
            seg = imm;
            offset = c.uleb();
            break;
        case 0x30: // ADD_ADDR_ULEB
            offset += c.uleb();
            break;
        case 0x40: // ADD_ADDR_IMM_SCALED
            offset += imm * 8u;
            break;
        case 0x50: // DO_REBASE_IMM_TIMES
            for (int i = 0; i < imm; i++)
                if (!one())
                    return fail(im, "rebase outside its segment");
            break;
        case 0x60: // DO_REBASE_ULEB_TIMES
        case 0x70: // DO_REBASE_ADD_ADDR_ULEB
        case 0x80: // DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
        {
            uint64_t times = op == 0x70 ? 1 : c.uleb(), skip = op == 0x60 ? 0 : c.uleb();
            for (uint64_t i = 0; i < times && !c.bad; i++) {
                if (!one())
                    return fail(im, "rebase outside its segment");
                offset += skip;
            }
            break;
        }
        default:
            return fail(im, "unknown rebase opcode");
        }
    }
    return c.bad ? fail(im, "rebase opcodes run past their end") : true;
}

// bind and lazy-bind streams (the lazy one has a DONE after every entry)
bool bind(image &im, const uint8_t *ops, size_t size, bool lazy)
{
    cursor c = {ops, ops + size};
    uint64_t seg = 0, offset = 0;
    int64_t addend = 0;
    const char *name = nullptr;
    bool weak = false;
    auto one = [&]() {
        uint64_t *p = slot(im, seg, offset);
        if (!p || !name)
            return fail(im, "bind outside its segment or without a name");
        void *target = resolve(im, name, weak);
        if (!target && !weak)
            return false;
        *p = (uint64_t)(uintptr_t)target + (uint64_t)addend;
        offset += 8;
        return true;
    };
    while (c.p < c.end && !c.bad) {
        const uint8_t op = *c.p & 0xf0, imm = *c.p & 0x0f;
        c.p++;
        switch (op) {
        case 0x00: // DONE
            if (!lazy)
                return true;
            break;
        case 0x10: // SET_DYLIB_ORDINAL_IMM: every library is searched by name
        case 0x30: // SET_DYLIB_SPECIAL_IMM (flat lookup, main executable)
            break;
        case 0x20: // SET_DYLIB_ORDINAL_ULEB
            c.uleb();
            break;
        case 0x40: // SET_SYMBOL_TRAILING_FLAGS_IMM
            name = (const char *)c.p;
            weak = imm & 1;
            while (c.p < c.end && *c.p)
                c.p++;
            if (c.p == c.end)
                return fail(im, "bind name runs past its stream");
            c.p++;
            break;
        case 0x50: // SET_TYPE_IMM
            if (imm != 1)
                return fail(im, "bind of a kind other than a pointer");
            break;
        case 0x60: // SET_ADDEND_SLEB
            addend = c.sleb();
            break;
        case 0x70: // SET_SEGMENT_AND_OFFSET_ULEB
            seg = imm;
            offset = c.uleb();
            break;
        case 0x80: // ADD_ADDR_ULEB
            offset += c.uleb();
            break;
        case 0x90: // DO_BIND
            if (!one())
                return false;
            break;
        case 0xa0: // DO_BIND_ADD_ADDR_ULEB
            if (!one())
                return false;
            offset += c.uleb();
            break;
        case 0xb0: // DO_BIND_ADD_ADDR_IMM_SCALED
            if (!one())
                return false;
            offset += imm * 8u;
            break;
        case 0xc0: // DO_BIND_ULEB_TIMES_SKIPPING_ULEB
        {
            const uint64_t times = c.uleb(), skip = c.uleb();
            for (uint64_t i = 0; i < times && !c.bad; i++) {
                if (!one())
                    return false;
                offset += skip;
            }
            break;
        }
        default:
            return fail(im, "unknown bind opcode (threaded binds are not handled)");
        }
    }
    return c.bad ? fail(im, "bind opcodes run past their end") : true;
}

// the slice of this processor in a fat file, or the file itself
bool pick_slice(image &im, const uint8_t *file, size_t size)
{
    auto be32 = [](const uint8_t *p) {
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    };
    im.data = file;
    im.size = size;
    if (size >= 8 && be32(file) == kFatMagic) {
        const uint32_t n = be32(file + 4);
        for (uint32_t i = 0; i < n && 8 + 20 * (i + 1) <= size; i++) {
            const uint8_t *a = file + 8 + 20 * i;
            const uint32_t offset = be32(a + 8), length = be32(a + 12);
            if (be32(a) == kOurCpu) {
                if ((uint64_t)offset + length > size)
                    return fail(im, "fat slice past the end of the file");
                im.data = file + offset;
                im.size = length;
                return true;
            }
        }
        return fail(im, "no slice for this processor");
    }
    return true;
}

template <class T>
const T *at(const image &im, uint64_t offset, uint64_t count = 1)
{
    return offset + sizeof(T) * count <= im.size ? (const T *)(im.data + offset) : nullptr;
}

typedef void (*setup_fn)(void);

// maps, fixes up and initialises the image; its setup function, or null
setup_fn load_image(image &im, const char *setup_name)
{
    const mach_header_64 *h = at<mach_header_64>(im, 0);
    if (!h || h->magic != kMagic64 || h->cputype != kOurCpu)
        return fail(im, "not a 64-bit Mach-O file for this processor"), nullptr;
    if (h->filetype != kBundle)
        return fail(im, "not a bundle"), nullptr;
    const dyld_info_command *info = nullptr;
    const symtab_command *symtab = nullptr;
    uint64_t off = sizeof(mach_header_64);
    for (uint32_t i = 0; i < h->ncmds; i++) {
        const load_command *lc = at<load_command>(im, off);
        if (!lc || lc->cmdsize < sizeof(load_command) || !at<uint8_t>(im, off, lc->cmdsize))
            return fail(im, "load commands past the end"), nullptr;
        switch (lc->cmd) {
        case LC_SEGMENT_64: {
            const segment_command_64 *s = (const segment_command_64 *)lc;
            if (im.nsegs == 16)
                return fail(im, "more than 16 segments"), nullptr;
            if (s->filesize && !at<uint8_t>(im, s->fileoff, s->filesize))
                return fail(im, "segment past the end of the file"), nullptr;
            im.segs[im.nsegs++] = s;
            break;
        }
        case LC_DYLD_INFO:
        case LC_DYLD_INFO_ONLY:
            info = (const dyld_info_command *)lc;
            break;
        case LC_SYMTAB:
            symtab = (const symtab_command *)lc;
            break;
        case LC_DYSYMTAB:
        case LC_LOAD_DYLIB: // every import is looked up by name
        case LC_UUID:
        case LC_CODE_SIGNATURE:
        case LC_VERSION_MIN_MACOSX:
        case LC_BUILD_VERSION:
        case LC_SOURCE_VERSION:
        case LC_FUNCTION_STARTS:
        case LC_DATA_IN_CODE:
            break;
        default: {
            char line[80];
            snprintf(line, sizeof line, "load command 0x%x not handled (chained fixups?)", lc->cmd);
            return fail(im, line), nullptr;
        }
        }
        off += lc->cmdsize;
    }
    if (!info || !symtab || !im.nsegs)
        return fail(im, "no dyld info, symbol table or segment"), nullptr;
    if (info->weak_bind_size)
        return fail(im, "weak binds not handled"), nullptr;

    // one mapping for every segment, at the distances they have in the file
    uint64_t lo = UINT64_MAX, hi = 0;
    for (int i = 0; i < im.nsegs; i++) {
        if (im.segs[i]->vmaddr < lo)
            lo = im.segs[i]->vmaddr;
        if (im.segs[i]->vmaddr + im.segs[i]->vmsize > hi)
            hi = im.segs[i]->vmaddr + im.segs[i]->vmsize;
    }
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    im.vmstart = lo;
    im.vmsize = (size_t)((hi - lo + page - 1) / page * page);
    void *m = mmap(nullptr, im.vmsize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return fail(im, "cannot map"), nullptr;
    im.base = (uint8_t *)m;
    for (int i = 0; i < im.nsegs; i++) {
        const segment_command_64 *s = im.segs[i];
        memcpy(im.base + (s->vmaddr - lo), im.data + s->fileoff,
               (size_t)(s->filesize < s->vmsize ? s->filesize : s->vmsize));
    }
    auto stream = [&](uint32_t o, uint32_t n) { return n ? at<uint8_t>(im, o, n) : nullptr; };
    const uint8_t *r = stream(info->rebase_off, info->rebase_size),
                  *b = stream(info->bind_off, info->bind_size),
                  *l = stream(info->lazy_bind_off, info->lazy_bind_size);
    if ((info->rebase_size && !r) || (info->bind_size && !b) || (info->lazy_bind_size && !l))
        return fail(im, "dyld info past the end"), nullptr;
    if ((r && !rebase(im, r, info->rebase_size)) || (b && !bind(im, b, info->bind_size, false)) ||
        (l && !bind(im, l, info->lazy_bind_size, true)))
        return nullptr;

    // initialisers, then every segment gets its protection
    typedef void (*init_fn)(void);
    init_fn inits[64];
    int ninits = 0;
    for (int i = 0; i < im.nsegs; i++) {
        const section_64 *sec = (const section_64 *)(im.segs[i] + 1);
        for (uint32_t k = 0; k < im.segs[i]->nsects; k++, sec++) {
            const uint32_t type = sec->flags & 0xff;
            if (type >= kThreadLocalFirst && type <= kThreadLocalLast)
                return fail(im, "thread-local variables not handled"), nullptr;
            if (type == kInitFuncOffsets)
                return fail(im, "initialiser offsets not handled"), nullptr;
            if (type != kModInitFuncPointers) // terminators never run: images stay
                continue;
            const uint64_t *fn = (const uint64_t *)(im.base + (sec->addr - lo));
            for (uint64_t j = 0; j < sec->size / 8; j++) {
                if (ninits == 64)
                    return fail(im, "more than 64 initialisers"), nullptr;
                inits[ninits++] = (init_fn)(uintptr_t)fn[j];
            }
        }
    }
    for (int i = 0; i < im.nsegs; i++) {
        const segment_command_64 *s = im.segs[i];
        uint8_t *start = im.base + (s->vmaddr - lo);
        const size_t length = (size_t)((s->vmsize + page - 1) / page * page);
        if (!length)
            continue;
        if (s->initprot & 4)
            __builtin___clear_cache((char *)start, (char *)start + length);
        if (mprotect(start, length, (int)(s->initprot & 7)))
            return fail(im, "cannot set a segment's protection"), nullptr;
    }
    for (int i = 0; i < ninits; i++)
        inits[i]();

    // the setup function among the defined external symbols
    const nlist_64 *syms = at<nlist_64>(im, symtab->symoff, symtab->nsyms);
    const char *strings = (const char *)at<uint8_t>(im, symtab->stroff, symtab->strsize);
    if (!syms || !strings)
        return fail(im, "symbol table past the end"), nullptr;
    for (uint32_t i = 0; i < symtab->nsyms; i++) {
        const nlist_64 &s = syms[i];
        if ((s.n_type & 0xe0) || (s.n_type & 0x0e) != 0x0e || !(s.n_type & 1) ||
            s.n_strx >= symtab->strsize)
            continue;
        if (strings[s.n_strx] == '_' && !strcmp(strings + s.n_strx + 1, setup_name))
            return (setup_fn)(uintptr_t)(im.base + (s.n_value - lo));
    }
    return fail(im, "no setup function"), nullptr;
}

// ---- the loader Pd calls

// names Pd on macOS loads, most specific first
const char *const kExtensions[] = {
#if defined(__x86_64__)
#if PD_FLOATSIZE == 64
    ".darwin-amd64-64.so", ".darwin-fat-64.so",
#else
    ".darwin-amd64-32.so", ".darwin-fat-32.so", ".d_amd64", ".d_fat", ".pd_darwin",
#endif
#else
#if PD_FLOATSIZE == 64
    ".darwin-arm64-64.so", ".darwin-fat-64.so",
#else
    ".darwin-arm64-32.so", ".darwin-fat-32.so", ".d_arm64", ".d_fat", ".pd_darwin",
#endif
#endif
    nullptr};

// the file's contents, never freed (the image's symbol table stays in use)
uint8_t *read_file(const char *name, size_t *size)
{
    FILE *f = fopen(name, "rb");
    if (!f)
        return nullptr;
    uint8_t *data = nullptr;
    if (!fseek(f, 0, SEEK_END)) {
        const long n = ftell(f);
        if (n > 0 && !fseek(f, 0, SEEK_SET) && (data = (uint8_t *)malloc((size_t)n))) {
            if (fread(data, 1, (size_t)n, f) != (size_t)n) {
                free(data);
                data = nullptr;
            }
            *size = (size_t)n;
        }
    }
    fclose(f);
    return data;
}

// Pd's name of the setup function: `~` at the end becomes _tilde; names
// with other characters are not handled
bool setup_name(const char *classname, char *out, size_t size)
{
    const size_t n = strlen(classname);
    if (n + 12 > size)
        return false;
    for (size_t i = 0; i < n; i++) {
        const char c = classname[i];
        if (c == '~' && i == n - 1) {
            strcpy(out + i, "_tilde");
            strcat(out, "_setup");
            return true;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'))
            return false;
        out[i] = c;
    }
    strcpy(out + n, "_setup");
    return true;
}

int load(void *, const char *objectname, const char *path)
{
    if (!path)
        return 0;
    const char *slash = strrchr(objectname, '/');
    const char *classname = slash ? slash + 1 : objectname;
    char setup[MAXPDSTRING];
    if (!setup_name(classname, setup, sizeof setup))
        return 0;
    // path/objectname.ext, then path/objectname/classname.ext
    for (int nested = 0; nested < 2; nested++)
        for (const char *const *ext = kExtensions; *ext; ext++) {
            char file[MAXPDSTRING];
            if (snprintf(file, sizeof file, "%s/%s%s%s%s", path, objectname, nested ? "/" : "",
                         nested ? classname : "", *ext) >= (int)sizeof file)
                continue;
            size_t size = 0;
            uint8_t *data = read_file(file, &size);
            if (!data)
                continue;
            logpost(nullptr, PD_VERBOSE, "tried %s and succeeded", file);
            image im = {};
            im.file = file;
            setup_fn fn = pick_slice(im, data, size) ? load_image(im, setup) : nullptr;
            if (!fn)
                return 0;
            char dir[MAXPDSTRING];
            snprintf(dir, sizeof dir, "%s", file);
            *strrchr(dir, '/') = 0;
            class_set_extern_dir(gensym(dir));
            fn();
            class_set_extern_dir(gensym(""));
            return 1;
        }
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void macho_loader_setup(void)
{
    sys_register_loader((loader_t)load);
    logpost(nullptr, PD_VERBOSE, "macho_loader: loads macOS plug-ins (%s)", kExtensions[0]);
}
