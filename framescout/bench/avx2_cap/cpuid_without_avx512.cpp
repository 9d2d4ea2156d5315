// Preloaded into a benchmark process whose copy of ONNX Runtime has each `cpuid` instruction
// replaced by `int3; nop` (masked_onnxruntime.js). The trap lands here: we run the real cpuid for
// the leaf and subleaf the library asked, clear every AVX-512 (and AMX) bit, and resume at the
// nop. ONNX Runtime then picks the kernels it would pick on an AVX2 CPU, and runs them on this
// machine's real cores, so both sides of a comparison run at the same vector width. Code that was
// not patched (node, V8, oneDNN) never traps and sees the CPU as it is.
#include <cpuid.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr unsigned bit(unsigned n) {
    return 1u << n;
}

// Leaf 7 subleaf 0: AVX512 F, DQ, IFMA, PF, ER, CD, BW, VL in ebx; VBMI, VBMI2, VNNI, BITALG,
// VPOPCNTDQ in ecx; 4VNNIW, 4FMAPS, VP2INTERSECT, AMX-BF16, FP16, AMX-TILE, AMX-INT8 in edx.
constexpr unsigned kEbxAvx512 =
    bit(16) | bit(17) | bit(21) | bit(26) | bit(27) | bit(28) | bit(30) | bit(31);
constexpr unsigned kEcxAvx512 = bit(1) | bit(6) | bit(11) | bit(12) | bit(14);
constexpr unsigned kEdxAvx512 = bit(2) | bit(3) | bit(8) | bit(22) | bit(23) | bit(24) | bit(25);
// Leaf 7 subleaf 1: AVX512_BF16 in eax.
constexpr unsigned kEax1Avx512 = bit(5);

volatile sig_atomic_t trapped = 0;

void answerCpuid(int, siginfo_t*, void* raw) {
    auto* context = static_cast<ucontext_t*>(raw);
    greg_t* regs = context->uc_mcontext.gregs;
    const auto leaf = static_cast<unsigned>(regs[REG_RAX]);
    const auto subleaf = static_cast<unsigned>(regs[REG_RCX]);
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    if (leaf == 7 && subleaf == 0) {
        b &= ~kEbxAvx512;
        c &= ~kEcxAvx512;
        d &= ~kEdxAvx512;
    } else if (leaf == 7 && subleaf == 1) {
        a &= ~kEax1Avx512;
    }
    // cpuid writes the low halves and clears the high ones, as here.
    regs[REG_RAX] = a;
    regs[REG_RBX] = b;
    regs[REG_RCX] = c;
    regs[REG_RDX] = d;
    trapped = trapped + 1;
    // The trap already stepped over the int3; the nop after it is the rest of the old cpuid.
}

void report() {
    char line[128];
    const int n = std::snprintf(line, sizeof line,
                                "[avx2 cap] ONNX Runtime asked cpuid %d times, "
                                "answered without AVX-512\n",
                                static_cast<int>(trapped));
    if (n > 0 && trapped > 0) {
        (void)!write(2, line, static_cast<size_t>(n));
    }
}

__attribute__((constructor)) void installTrap() {
    struct sigaction action {};
    action.sa_sigaction = answerCpuid;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, nullptr);
    std::atexit(report);
}

}  // namespace
