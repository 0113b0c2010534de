/* LUMIGRAB.COM: one flat segment loaded at offset 100h.  The linker makes
   an ELF file at these addresses; objcopy takes the bytes from 100h to the
   end of .data as the .COM file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

DOS_STACK_SIZE = 0x2000;     /* as in dos_layout.h */
DOS_HEAP_MINIMUM = 0x1000;   /* room promised to the heap */

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : {
        *(.data .data.*)
        *(.got .got.plt .igot.plt)   /* empty: the code is not position independent */
    }
    . = ALIGN(4);
    __bss_start = .;
    .bss (NOLOAD) : {
        *(.bss .bss.*)
        *(COMMON)
    }
    . = ALIGN(4);
    __bss_end = .;
    dos_heap_start = .;
    _end = .;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.* .dtors)
        *(.iplt .rel.*)
    }
}

ASSERT(_end + DOS_HEAP_MINIMUM <= 0x10000 - DOS_STACK_SIZE,
       "LUMIGRAB.COM: code, data and heap do not fit beside the stack in 64 KB")
