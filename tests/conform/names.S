# NAMES.COM: DOS's file calls on a table of names, for comparing the
# simulated DOS with DOSBox.  The test appends the table to the program:
# entries of the call's AH and AL, a name (DS:DX) and a second name (ES:DI,
# for a rename; empty otherwise), each ASCIIZ, ended by a zero AH.  Each
# call runs with CX = 0.  For every entry RESULTS.BIN gets 11 bytes: the
# carry (FFh when set), AX and CX after the call; then, when a create or
# open gave a handle, the carry and AX of writing one byte "x" to it and
# of closing it (zeros otherwise).
        .code16
        .text
        .globl _start
_start:
        cld
        movw    $results, out
        mov     $table, %si
next:
        mov     out, %bx
        mov     $11, %cx
clear:  movb    $0, (%bx)
        inc     %bx
        loop    clear
        lodsw                           # AL: the call's AH, AH: its AL
        test    %al, %al
        jz      done
        xchg    %al, %ah
        mov     %ax, call_ax
        mov     %si, %dx                # the first name
1:      lodsb
        test    %al, %al
        jnz     1b
        mov     %si, %di                # the second name
2:      lodsb
        test    %al, %al
        jnz     2b
        push    %si
        mov     call_ax, %ax
        xor     %cx, %cx
        int     $0x21
        sbb     %bl, %bl
        mov     %bx, %si                # the carry, kept in SI's low byte
        mov     out, %bx
        mov     %si, %dx
        mov     %dl, (%bx)
        mov     %ax, 1(%bx)
        mov     %cx, 3(%bx)
        test    %dl, %dl
        jnz     recorded
        mov     call_ax+1, %dl
        cmp     $0x3C, %dl
        je      opened
        cmp     $0x3D, %dl
        je      opened
        cmp     $0x5B, %dl
        jne     recorded
opened:
        mov     %ax, handle
        mov     %ax, %bx
        mov     $0x40, %ah
        mov     $1, %cx
        mov     $letter, %dx
        int     $0x21
        sbb     %cl, %cl
        mov     out, %bx
        mov     %cl, 5(%bx)
        mov     %ax, 6(%bx)
        mov     handle, %bx
        mov     $0x3E, %ah
        int     $0x21
        sbb     %cl, %cl
        mov     out, %bx
        mov     %cl, 8(%bx)
        mov     %ax, 9(%bx)
recorded:
        addw    $11, out
        pop     %si
        jmp     next
done:
        mov     $0x3C, %ah
        xor     %cx, %cx
        mov     $result_name, %dx
        int     $0x21
        jc      failed
        mov     %ax, %bx
        mov     $0x40, %ah
        mov     out, %cx
        sub     $results, %cx
        mov     $results, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
failed: mov     $0x4C01, %ax
        int     $0x21

result_name:    .asciz  "RESULTS.BIN"
letter:         .ascii  "x"
        .balign 2
out:            .word   0
call_ax:        .word   0
handle:         .word   0
table:

# The results after the table, well inside the program's segment.
        .set    results, 0x8000
