#!/usr/bin/env python3
"""Rewrites the DSP's LLVM IR so that every float operation runs as the plug-in's x86 mode
(flush-to-zero, denormals-are-zero) does it: arithmetic becomes a call of denormal_flush,
comparison and conversion operands are flushed first. Operations that are bit
manipulations on x86 too (negation, absolute value, copysign) and conversions from
integers (never denormal on either side) stay. Anything else with a float in it is
refused, so that a DSP change that brings in a new operation cannot slip through.

flush_ir.py IN.ll OUT.ll"""
import re
import sys

ARITHMETIC = {"fadd", "fsub", "fmul", "fdiv"}
BIT_INTRINSICS = re.compile(r"@llvm\.(fabs|copysign)\.f(32|64)\b")
VALUE = r"(%[-\w.]+|[-\w.+]+)"
BINARY = re.compile(rf"^(\s*%[-\w.]+ = )(fadd|fsub|fmul|fdiv) ((?:[a-z]+ )*)float {VALUE}, {VALUE}(.*)$")
COMPARE = re.compile(rf"^(\s*)(%[-\w.]+) = fcmp ((?:[a-z]+ )*)([a-z]+) (float|double) {VALUE}, {VALUE}(.*)$")
TO_INT = re.compile(rf"^(\s*%[-\w.]+ = )fptosi float {VALUE} to i32(.*)$")
FLOAT_TYPES = re.compile(r"\b(float|double|half|x86_fp80|fp128)\b")
FLOAT_OPS = re.compile(r"= (fadd|fsub|fmul|fdiv|frem|fcmp|fptosi|fptoui|fpext|fptrunc|fneg|sitofp|uitofp)\b|call .*@llvm\.")


def rewrite(lines):
    out = []
    fresh = 0
    for number, line in enumerate(lines, 1):
        if line.startswith(("declare ", "define ", "!", "attributes ", "@", "target ", "source_filename", ";")):
            out.append(line)
            continue
        if "<" in line and FLOAT_TYPES.search(line) and " x " in line:
            sys.exit(f"flush_ir.py: line {number}: a vector of floats, which the flush does not cover: {line.strip()}")
        m = BINARY.match(line)
        if m:
            head, op, _flags, a, b, tail = m.groups()
            out.append(f"{head}call float @mireline_flush_{op}_f32(float {a}, float {b}){tail}")
            continue
        m = COMPARE.match(line)
        if m:
            indent, result, flags, predicate, kind, a, b, tail = m.groups()
            bits = "f32" if kind == "float" else "f64"
            fa, fb = f"%flush.{fresh}", f"%flush.{fresh + 1}"
            fresh += 2
            out.append(f"{indent}{fa} = call {kind} @mireline_flush_operand_{bits}({kind} {a})")
            out.append(f"{indent}{fb} = call {kind} @mireline_flush_operand_{bits}({kind} {b})")
            out.append(f"{indent}{result} = fcmp {flags}{predicate} {kind} {fa}, {fb}{tail}")
            continue
        m = TO_INT.match(line)
        if m:
            head, x, tail = m.groups()
            out.append(f"{head}call i32 @mireline_flush_fptosi_f32_i32(float {x}){tail}")
            continue
        op = FLOAT_OPS.search(line)
        if op:
            keep = (op.group(1) in ("fneg", "sitofp", "uitofp")) or BIT_INTRINSICS.search(line) or (
                op.group(1) is None and not FLOAT_TYPES.search(line))
            if not keep:
                sys.exit(f"flush_ir.py: line {number}: an operation the flush does not cover: {line.strip()}")
        out.append(line)
    out += [
        "declare float @mireline_flush_fadd_f32(float, float)",
        "declare float @mireline_flush_fsub_f32(float, float)",
        "declare float @mireline_flush_fmul_f32(float, float)",
        "declare float @mireline_flush_fdiv_f32(float, float)",
        "declare float @mireline_flush_operand_f32(float)",
        "declare double @mireline_flush_operand_f64(double)",
        "declare i32 @mireline_flush_fptosi_f32_i32(float)",
    ]
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        lines = f.read().split("\n")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(rewrite(lines)) + "\n")


main()
