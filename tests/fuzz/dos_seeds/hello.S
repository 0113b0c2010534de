# Console output through DOS: AH=09h, AH=02h, AH=40h to handle 1; exit 4Ch.
        .code16
        .text
        .globl _start
_start:
        mov     $0x09, %ah
        mov     $text, %dx
        int     $0x21
        mov     $0x02, %ah
        mov     $'!', %dl
        int     $0x21
        mov     $0x40, %ah
        mov     $1, %bx
        mov     $line_end - line, %cx
        mov     $line, %dx
        int     $0x21
        mov     $0x4C07, %ax
        int     $0x21
text:   .ascii  "Hello from DOS$"
line:   .ascii  "\r\n"
line_end:
