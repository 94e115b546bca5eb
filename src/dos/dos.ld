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
/* Room for the stack above the data (start.S checks that DOS put the stack's top at least this high). */
__stack_size = 4096;
__lowest_stack_top = __bss_end + __stack_size;
ASSERT(__bss_end + __stack_size <= 0xFFFE, "wordrows.com: code, data and stack exceed the 64 KiB segment")
