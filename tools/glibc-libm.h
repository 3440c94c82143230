/* Force-included into every file of the wheel build (tools/zig-c++).
   zig's compiler runtime defines libm functions of its own (sin, cos, sincos,
   exp, log, ...), and the linker would take those over glibc's: their last
   bits differ from glibc's, so the wheel would not return the development
   build's results. Each name below is bound to glibc's oldest version of the
   function, which every manylinux2014 system has; at run time it is the
   machine's own libm, as for the development build. The list is every libm
   function the runtime defines; for the exact ones (floor, sqrt, fma, ...)
   any correct implementation agrees, and binding them keeps the rule simple. */
#define KELVOR_GLIBC_LIBM(name)                                   \
    __asm__(".symver " #name "," #name "@GLIBC_2.2.5");           \
    __asm__(".symver " #name "f," #name "f@GLIBC_2.2.5");         \
    __asm__(".symver " #name "l," #name "l@GLIBC_2.2.5");
KELVOR_GLIBC_LIBM(ceil)
KELVOR_GLIBC_LIBM(cos)
KELVOR_GLIBC_LIBM(exp)
KELVOR_GLIBC_LIBM(exp2)
KELVOR_GLIBC_LIBM(fabs)
KELVOR_GLIBC_LIBM(floor)
KELVOR_GLIBC_LIBM(fma)
KELVOR_GLIBC_LIBM(fmax)
KELVOR_GLIBC_LIBM(fmin)
KELVOR_GLIBC_LIBM(fmod)
KELVOR_GLIBC_LIBM(log)
KELVOR_GLIBC_LIBM(log10)
KELVOR_GLIBC_LIBM(log2)
KELVOR_GLIBC_LIBM(round)
KELVOR_GLIBC_LIBM(sin)
KELVOR_GLIBC_LIBM(sincos)
KELVOR_GLIBC_LIBM(sqrt)
KELVOR_GLIBC_LIBM(tan)
KELVOR_GLIBC_LIBM(trunc)
#undef KELVOR_GLIBC_LIBM
