# The card's ports, the speaker port and the BIOS tick, with interrupts
# masked for a while; then a near return to the PSP's INT 20h.
        .code16
        .text
        .globl _start
_start:
        push    $0x0040
        pop     %es
        mov     %es:0x6C, %si
        cli
        mov     $0x220, %dx
        mov     $200, %cx
1:      in      %dx, %al
        test    $1, %al
        loopnz  1b
        mov     $0x221, %dx
        mov     $0x80, %al
        out     %al, %dx
        in      $0x61, %al
        xor     $2, %al
        out     %al, $0x61
        sti
2:      cmp     %es:0x6C, %si
        je      2b
        ret
