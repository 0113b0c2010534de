# The file services: create, write, close, rename, create again, delete.
        .code16
        .text
        .globl _start
_start:
        mov     $0x3C, %ah
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      fail
        mov     %ax, %bx
        mov     $0x40, %ah
        mov     $5, %cx
        mov     $data, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x56, %ah
        mov     $name, %dx
        mov     $other, %di
        int     $0x21
        mov     $0x3C, %ah
        xor     %cx, %cx
        mov     $temp, %dx
        int     $0x21
        mov     %ax, %bx
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x41, %ah
        mov     $temp, %dx
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
fail:   mov     $0x4C01, %ax
        int     $0x21
name:   .asciz  "PIC.PCX"
other:  .asciz  "OLD.PCX"
temp:   .asciz  "PIC.$$$"
data:   .ascii  "\x0a\x05\x01\x08\xc1"
