// What a compiler runtime would give the ARM64 Windows programs, which link none.

// __chkstk: called by a function whose frame exceeds a page, before it moves sp, with
// the frame's size in 16-byte units in x15. It touches every page of the new frame from
// the top down, so that each reaches the stack's guard page in turn and Windows grows the
// stack; sp and every register but x16 and x17 stay as they are.
    .text
    .globl __chkstk
    .p2align 2
__chkstk:
    lsl     x16, x15, #4
    mov     x17, sp
1:
    sub     x17, x17, #4096
    subs    x16, x16, #4096
    ldr     xzr, [x17]
    b.gt    1b
    ret
