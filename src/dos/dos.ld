/* wordrows.com: one segment, the PSP in its first 256 bytes, the file
   loaded at 0x100 and started at its first byte. The uninitialised data
   follow the file's image; the stack grows down from the segment's top. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : { *(.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        __constructors_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __constructors_end = .;
    }
    __bss_start = .;
    .bss : { *(.bss .bss.*) *(COMMON) }
    __bss_end = .;
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}

/* start.S runs no constructors: static data must be constant-initialised. */
ASSERT(__constructors_end == __constructors_start, "wordrows.com cannot run static constructors")
/* Room for the stack above the data (start.S checks that the memory
   block DOS gave reaches at least this high). The deepest call chain takes under
   1 KiB (gcc -fstack-usage: dos_main, run_steps, open_output and the
   system file table's lookup, then int 21h); DOS, the BIOS and resident
   programs push their interrupt frames on the same stack. 4 KiB leaves
   room for them all several times over. */
__stack_size = 4096;
__lowest_stack_top = __bss_end + __stack_size;
__lowest_stack_paragraphs = (__lowest_stack_top + 15) / 16;
ASSERT(__bss_end + __stack_size <= 0xFFFE, "wordrows.com: code, data and stack exceed the 64 KiB segment")

/* The memory the program needs, PSP included, in whole KiB: the figure
   start.S prints when DOS gives less, as two ASCII digits, and the one
   the documents give (.ci/checks/dos.sh compares them). */
__memory_kib = (__lowest_stack_top + 1023) / 1024;
__memory_kib_tens = 48 + __memory_kib / 10;
__memory_kib_ones = 48 + __memory_kib % 10;
ASSERT(__memory_kib >= 10 && __memory_kib <= 64, "wordrows.com: the memory figure is not two digits")
