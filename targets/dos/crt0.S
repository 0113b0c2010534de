# Start-up code of LUMIGRAB.COM.  DOS loads the program at CS:0100h with
# CS = DS = ES = SS pointing at the program segment prefix.
#
# Until the processor check has passed only 8086 instructions may run.
        .set    DOS_STACK_TOP, 0xFFFC   # as in dos_layout.h
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        cld

        # The FLAGS test: bits 12-15 cannot be cleared on an 8086/80186 and
        # cannot be set in real mode on an 80286.
        pushf
        pop     %bx                     # the flags as DOS left them
        mov     %bx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      not_386
        mov     %bx, %ax
        or      $0xF000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0xF000, %ax
        jz      not_386
        push    %bx
        popf

        # The program needs all of its 64 KB segment (PSP:0002h is the
        # segment just past the memory DOS gave us).
        mov     %cs, %ax
        mov     0x0002, %dx
        sub     %ax, %dx
        cmp     $0x1000, %dx
        jb      no_memory

        # From here on 32-bit instructions are allowed.
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        cli
        mov     %ax, %ss
        movl    $DOS_STACK_TOP, %esp    # high half zero: the compiler uses ESP
        sti
        xorl    %ebp, %ebp

        # Zero .bss.
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb

        # Static constructors, in table order (32-bit function pointers).
        movl    $__init_array_start, %esi
1:      cmpl    $__init_array_end, %esi
        jae     2f
        pushl   %esi
        calll   *(%esi)
        popl    %esi
        addl    $4, %esi
        jmp     1b
2:
        calll   dos_start               # splits the command tail; never returns
        movw    $0x4C01, %ax
        int     $0x21

not_386:
        mov     $msg_not_386, %dx
        jmp     fail
no_memory:
        mov     $msg_no_memory, %dx
fail:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

msg_not_386:
        .ascii  "LUMIGRAB needs an 80386 or later processor.\r\n$"
msg_no_memory:
        .ascii  "LUMIGRAB needs 64 KB of free memory.\r\n$"


        .section .note.GNU-stack, "", @progbits
