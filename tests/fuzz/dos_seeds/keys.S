# The keyboard BIOS: a key waiting (AH=01h), then read (AH=00h) and echoed.
        .code16
        .text
        .globl _start
_start:
        mov     $0x01, %ah
        int     $0x16
        xor     %ah, %ah
        int     $0x16
        mov     %al, %dl
        mov     $0x02, %ah
        int     $0x21
        int     $0x20
