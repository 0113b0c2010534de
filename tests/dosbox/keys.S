# KEYS.COM: puts key presses into the BIOS keyboard buffer (INT 16h AH=05h)
# for the next program to read, as if they had been typed.
#
#   KEYS text      each character of text is one key press
#   ~HH            inside text: an extended key, character 0, scan code HH
#                  (two hex digits), e.g. ~3B for F1
#   ^X             inside text: the control key of the letter X, e.g. ^C for
#                  Ctrl-C (character 03h; the scan code is 2Eh, that of C, for
#                  every letter: the programs tested read only the character)
#
# The blank after the program name is not a key.  Ends with ERRORLEVEL 1
# when the buffer is full (it holds 15 keys) or a ~ is malformed.
        .code16
        .text
        .globl _start
_start:
        cld
        mov     $0x81, %si
        xor     %bx, %bx
        mov     0x80, %bl               # tail length
        lea     0x81(%bx), %di          # end of the text
        cmp     %di, %si
        jae     done
        cmpb    $' ', (%si)
        jne     next
        inc     %si
next:
        cmp     %di, %si
        jae     done
        lodsb
        cmp     $'\r', %al
        je      done
        xor     %ch, %ch                # no scan code for a plain character
        mov     %al, %cl
        cmp     $'^', %al
        je      control
        cmp     $'~', %al
        jne     push
        call    hex_digit
        jc      fail
        mov     %al, %ch
        shl     %ch
        shl     %ch
        shl     %ch
        shl     %ch
        call    hex_digit
        jc      fail
        or      %al, %ch
        xor     %cl, %cl
        jmp     push
control:
        cmp     %di, %si
        jae     fail
        lodsb
        and     $0x1F, %al
        mov     %al, %cl
        mov     $0x2E, %ch              # the scan code of C
push:
        mov     $0x05, %ah
        int     $0x16
        or      %al, %al
        jnz     fail                    # buffer full
        jmp     next
done:
        mov     $0x4C00, %ax
        int     $0x21
fail:
        mov     $0x4C01, %ax
        int     $0x21

# The next character as a hex digit in AL; carry set when it is none.
hex_digit:
        cmp     %di, %si
        jae     bad
        lodsb
        sub     $'0', %al
        jb      bad
        cmp     $9, %al
        jbe     good
        and     $0xDF, %al              # upper case (of the letter - '0')
        sub     $('A' - '0') & 0xDF, %al
        jb      bad
        cmp     $5, %al
        ja      bad
        add     $10, %al
good:
        clc
        ret
bad:
        stc
        ret
