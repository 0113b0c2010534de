# The video BIOS: mode 13h, a DAC block set and read back, palette
# registers, the display combination, pixels, mode 3 again.
        .code16
        .text
        .globl _start
_start:
        mov     $0x0013, %ax
        int     $0x10
        mov     $0x1012, %ax
        xor     %bx, %bx
        mov     $4, %cx
        mov     $dac, %dx
        int     $0x10
        mov     $0x1017, %ax
        xor     %bx, %bx
        mov     $4, %cx
        mov     $back, %dx
        int     $0x10
        mov     $0x1000, %ax
        mov     $0x3F01, %bx
        int     $0x10
        mov     $0x1009, %ax
        mov     $regs, %dx
        int     $0x10
        mov     $0x1A00, %ax
        int     $0x10
        mov     $0x0F00, %ax
        int     $0x10
        push    $0xA000
        pop     %es
        xor     %di, %di
        mov     $0x0102, %ax
        mov     $160, %cx
        rep stosw
        mov     $0x0003, %ax
        int     $0x10
        ret
dac:    .byte   0, 0, 0, 63, 0, 0, 0, 63, 0, 0, 0, 63
back:   .space  12
regs:   .space  17
