# VIDMODE.COM: the BIOS video mode.
#
#   VIDMODE        prints the current mode (INT 10h AH=0Fh) as two hex
#                  digits and CR LF on standard output
#   VIDMODE HH     sets mode HH (two hex digits) first, then prints it
        .code16
        .text
        .globl _start
_start:
        cld
        mov     $0x81, %si
        xor     %bx, %bx
        mov     0x80, %bl
        lea     0x81(%bx), %di
skip:
        cmp     %di, %si
        jae     show
        lodsb
        cmp     $' ', %al
        je      skip
        cmp     $'\r', %al
        je      show
        dec     %si
        call    hex_digit
        mov     %al, %ah
        shl     %ah
        shl     %ah
        shl     %ah
        shl     %ah
        call    hex_digit
        or      %ah, %al
        xor     %ah, %ah
        int     $0x10
show:
        mov     $0x0F, %ah
        int     $0x10
        mov     %al, %dl
        shr     %al
        shr     %al
        shr     %al
        shr     %al
        call    to_hex
        mov     %al, text
        mov     %dl, %al
        and     $0x0F, %al
        call    to_hex
        mov     %al, text + 1
        mov     $0x40, %ah
        mov     $1, %bx
        mov     $4, %cx
        mov     $text, %dx
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21

# The next character of the tail as a hex digit in AL (0 when it is none).
hex_digit:
        xor     %al, %al
        cmp     %di, %si
        jae     1f
        lodsb
        sub     $'0', %al
        cmp     $9, %al
        jbe     1f
        and     $0xDF, %al
        sub     $('A' - '0') & 0xDF, %al
        add     $10, %al
1:      ret

to_hex:
        add     $'0', %al
        cmp     $'9', %al
        jbe     1f
        add     $'A' - '9' - 1, %al
1:      ret

text:   .ascii  "00\r\n"
