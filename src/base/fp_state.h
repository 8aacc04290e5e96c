// The floating-point modes of an interface call: the encoder's own on entry,
// the caller's back on return, so that the output depends on neither the
// caller's modes nor the thread.
#pragma once

#include <cstdint>

namespace vantrel {

// MXCSR of a fresh thread: all exceptions masked, round to nearest, no
// flush-to-zero.
inline constexpr uint32_t kDefaultMxcsr = 0x1F80;
// x87 control word of a fresh process: all exceptions masked, round to
// nearest, 64-bit precision (the long double table builders rely on it).
inline constexpr uint16_t kDefaultX87Control = 0x037F;

#if defined(__i386__) || defined(__x86_64__)
inline uint32_t read_mxcsr() {
    uint32_t v;
    __asm__ volatile("stmxcsr %0" : "=m"(v));
    return v;
}
inline void write_mxcsr(uint32_t v) {
    __asm__ volatile("ldmxcsr %0" : : "m"(v));
}
inline uint16_t read_x87_control() {
    uint16_t v;
    __asm__ volatile("fnstcw %0" : "=m"(v));
    return v;
}
inline void write_x87_control(uint16_t v) {
    __asm__ volatile("fldcw %0" : : "m"(v));
}
#else
inline uint32_t read_mxcsr() {
    return kDefaultMxcsr;
}
inline void write_mxcsr(uint32_t) {}
inline uint16_t read_x87_control() {
    return kDefaultX87Control;
}
inline void write_x87_control(uint16_t) {}
#endif

// Sets the modes for the scope and restores the caller's. The registers are
// written only when they differ: a load of MXCSR or the control word is
// serialising on some processors.
class FpModeScope {
  public:
    explicit FpModeScope(uint32_t mxcsr)
        : saved_mxcsr_(read_mxcsr()), saved_x87_(read_x87_control()) {
        if (saved_mxcsr_ != mxcsr) write_mxcsr(mxcsr);
        if (saved_x87_ != kDefaultX87Control) write_x87_control(kDefaultX87Control);
    }
    ~FpModeScope() {
        if (read_mxcsr() != saved_mxcsr_) write_mxcsr(saved_mxcsr_);
        if (read_x87_control() != saved_x87_) write_x87_control(saved_x87_);
    }
    FpModeScope(const FpModeScope&) = delete;
    FpModeScope& operator=(const FpModeScope&) = delete;

  private:
    uint32_t saved_mxcsr_;
    uint16_t saved_x87_;
};

}  // namespace vantrel
