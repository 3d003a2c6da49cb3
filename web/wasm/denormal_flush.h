#pragma once
// The x86 floating-point mode the plug-in's DSP runs in (MXCSR flush-to-zero and
// denormals-are-zero), in software, for targets without it. Each function is one
// operation as SSE does it in that mode: a denormal operand reads as a zero of its sign,
// a result that is tiny after rounding (below FLT_MIN once rounded to 24 bits with an
// unbounded exponent) becomes a zero of its sign, and a NaN result is the first NaN
// operand, made quiet, or else the default NaN. flush_ir.py puts them in place of the
// float instructions of the DSP's compiled code, so their names are C's. The same source
// builds natively, where tests compare it with the hardware.

#include <cstdint>

extern "C" {

float mireline_flush_fadd_f32(float a, float b);
float mireline_flush_fsub_f32(float a, float b);
float mireline_flush_fmul_f32(float a, float b);
float mireline_flush_fdiv_f32(float a, float b);
// An operand of a comparison: the comparison itself needs nothing more.
float mireline_flush_operand_f32(float x);
double mireline_flush_operand_f64(double x);
// cvttss2si: toward zero; a NaN or a value outside int32_t gives INT32_MIN.
int32_t mireline_flush_fptosi_f32_i32(float x);
}
