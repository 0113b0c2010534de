# Instructions that LUMIGRAB.COM must never contain, for the test of the
# instruction check (check_code.cmake): it must name both.
        .code16
        .text
        .globl _start
_start:
        cmovne  %ax, %bx
        bswap   %eax
        movd    %eax, %xmm0
        ret
