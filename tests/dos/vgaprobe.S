# vgaprobe.com: a small DOS program that records what the video BIOS leaves
# in the VGA after each mode set.  For each mode of the list it writes one
# 1024-byte record to PROBE.BIN:
#   +0    requested mode (AL of the mode set)
#   +1    AX after INT 10h AH=0Fh, +3 BX after it
#   +5    17 bytes of INT 10h AX=1009h (palette registers 0-15, overscan)
#   +22   768 bytes of INT 10h AX=1017h, BX=0, CX=256 (DAC 0-255)
#   +790  graphics controller registers 0-8
#   +799  sequencer registers 0-4
#   +804  attribute controller registers 10h-14h
#   +809  misc output (3CCh), +810 port 3CDh, +811 GC index 09h, +812 GC 0Fh,
#   +813  pel mask (3C6h), +814 byte at A000:0000h, +815 word at B800:0000h
#   +817  CRT controller registers 00h-18h
# Before each mode set 5Ah is written to A000:0000h and B800:0000h, so the
# last two fields show whether the mode set cleared video memory.
# A last record (mode byte FEh) holds bank register experiments:
#   +1 GC 0Fh read after 0Fh<-05h, +2 after 0Fh<-00h, +3 after 0Fh<-07h,
#   +4 after 0Fh<-15h, +5 GC 09h read after 09h<-10h unlocked,
#   +6 GC 09h read after locking, +7 GC 09h after writing 20h locked then
#   unlocking, +8 port 3CDh read after writing 49h.
# Build: as --32 -o p.o vgaprobe.S && ld -m elf_i386 --oformat binary -Ttext 0x100 -o VGAPROBE.COM p.o
        .code16
        .intel_syntax noprefix
        .text
        .globl _start
_start:
        cld
        mov di, offset outbuf
        mov si, offset modes
next_mode:
        lodsb
        cmp al, 0xff
        je done_modes
        push si
        push di
        mov [cur_mode], al
        mov cx, 512
        xor ax, ax
        rep stosw
        pop di
        push di
        # mark video memory
        push es
        mov ax, 0xa000
        mov es, ax
        mov byte ptr es:[0], 0x5a
        mov ax, 0xb800
        mov es, ax
        mov byte ptr es:[0], 0x5a
        pop es
        mov al, [cur_mode]
        stosb
        xor ah, ah
        int 0x10
        mov ah, 0x0f
        int 0x10
        stosw
        mov ax, bx
        stosw
        mov ax, 0x1009
        mov dx, di
        int 0x10
        add di, 17
        mov ax, 0x1017
        xor bx, bx
        mov cx, 256
        mov dx, di
        int 0x10
        add di, 768
        xor bl, bl
gc_loop:
        mov dx, 0x3ce
        mov al, bl
        out dx, al
        inc dx
        in al, dx
        stosb
        inc bl
        cmp bl, 9
        jb gc_loop
        xor bl, bl
seq_loop:
        mov dx, 0x3c4
        mov al, bl
        out dx, al
        inc dx
        in al, dx
        stosb
        inc bl
        cmp bl, 5
        jb seq_loop
        mov bl, 0x10
attr_loop:
        mov dx, 0x3da
        in al, dx
        mov dx, 0x3c0
        mov al, bl
        or al, 0x20
        out dx, al
        inc dx
        in al, dx
        stosb
        inc bl
        cmp bl, 0x15
        jb attr_loop
        mov dx, 0x3da
        in al, dx
        mov dx, 0x3cc
        in al, dx
        stosb
        mov dx, 0x3cd
        in al, dx
        stosb
        mov dx, 0x3ce
        mov al, 9
        out dx, al
        inc dx
        in al, dx
        stosb
        dec dx
        mov al, 0x0f
        out dx, al
        inc dx
        in al, dx
        stosb
        mov dx, 0x3c6
        in al, dx
        stosb
        push ds
        mov ax, 0xa000
        mov ds, ax
        mov al, [0]
        stosb
        mov ax, 0xb800
        mov ds, ax
        mov ax, [0]
        pop ds
        stosw
        # CRT controller at 3D4h or 3B4h, by misc output bit 0
        mov dx, 0x3cc
        in al, dx
        mov dx, 0x3d4
        test al, 1
        jnz crtc_base
        mov dx, 0x3b4
crtc_base:
        xor bl, bl
crtc_loop:
        mov al, bl
        out dx, al
        inc dx
        in al, dx
        dec dx
        stosb
        inc bl
        cmp bl, 25
        jb crtc_loop
        pop di
        add di, 1024
        pop si
        jmp next_mode
done_modes:
        push di
        mov cx, 512
        xor ax, ax
        rep stosw
        pop di
        push di
        mov al, 0xfe
        stosb
        mov dx, 0x3ce
        mov ah, 0x05
        call gc0f
        mov ah, 0x00
        call gc0f
        mov ah, 0x07
        call gc0f
        mov ah, 0x15
        call gc0f
        # unlocked: 09h <- 10h, read back
        mov ax, 0x050f
        out dx, ax
        mov ax, 0x1009
        out dx, ax
        mov al, 9
        out dx, al
        inc dx
        in al, dx
        dec dx
        stosb
        # lock, read 09h
        mov ax, 0x000f
        out dx, ax
        mov al, 9
        out dx, al
        inc dx
        in al, dx
        dec dx
        stosb
        # write 20h while locked, unlock, read
        mov ax, 0x2009
        out dx, ax
        mov ax, 0x050f
        out dx, ax
        mov al, 9
        out dx, al
        inc dx
        in al, dx
        dec dx
        stosb
        mov ax, 0x0009
        out dx, ax
        mov ax, 0x000f
        out dx, ax
        mov dx, 0x3cd
        mov al, 0x49
        out dx, al
        in al, dx
        stosb
        mov al, 0x40
        out dx, al
        pop di
        add di, 1024
        # write the file
        mov ah, 0x3c
        xor cx, cx
        mov dx, offset fname
        int 0x21
        jc quit
        mov bx, ax
        mov ah, 0x40
        mov cx, di
        sub cx, offset outbuf
        mov dx, offset outbuf
        int 0x21
        mov ah, 0x3e
        int 0x21
quit:
        mov ax, 0x0003
        int 0x10
        mov ax, 0x4c00
        int 0x21

# GC index 0Fh <- AH, then store the read-back of index 0Fh.  DX = 3CEh.
gc0f:
        mov al, 0x0f
        out dx, ax
        out dx, al
        inc dx
        in al, dx
        dec dx
        stosb
        ret

fname:  .asciz "PROBE.BIN"
cur_mode: .byte 0
modes:  .byte 0x03, 0x04, 0x05, 0x06, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13
        .byte 0x93, 0x2e, 0x5e, 0x5f, 0x62, 0x03, 0xff
        .p2align 4
outbuf:
