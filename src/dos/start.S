// The start of wordrows.com. DOS loads the file at offset 0x100 of one
// segment, with CS, DS, ES and SS all pointing at its PSP, gives it all of
// that segment if it can, and jumps to the first byte.
//
// The compiled code uses 32-bit registers, which only a 386 or later has,
// so until the processor is known this code uses 8086 instructions only.

        .code16
        .section .start, "ax"
        .globl _start
_start:
        cld
        // The program's own Ctrl-C and critical-error handlers, written
        // into the interrupt table before the first DOS call, so that no
        // call ever reaches the parent's (DOS saved those in the PSP at
        // 0Eh and 12h and puts them back when the process ends).
        xor     %ax, %ax
        mov     %ax, %es
        cli
        movw    $break_handler, %es:0x23 * 4
        mov     %cs, %es:0x23 * 4 + 2
        movw    $critical_error_handler, %es:0x24 * 4
        mov     %cs, %es:0x24 * 4 + 2
        sti
        mov     %cs, %ax
        mov     %ax, %es

        // The memory block DOS gave the program ends at the segment in the
        // PSP's word at 02h. A block under 64 KiB gets the stack's top at
        // its end (DOSBox leaves it at FFFEh, past the block), before
        // anything is pushed; one smaller than code, data and the stack
        // need (__memory_kib of dos.ld) is refused.
        mov     %ds:2, %ax
        mov     %cs, %bx
        sub     %bx, %ax
        jb      no_memory
        cmp     $0x1000, %ax
        jae     1f
        mov     %ax, %bx
        mov     $4, %cl
        shl     %cl, %bx
        cmp     %bx, %sp
        jbe     1f
        mov     %bx, %sp
1:      cmp     $__lowest_stack_paragraphs, %ax
        jb      no_memory
        // An 8086 or 80186 keeps FLAGS bits 12 to 15 set whatever is
        // written to them; a 286 in real mode keeps them clear; a 386 lets
        // bits 12 to 14 be set.
        pushf
        pop     %bx
        mov     %bx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      no_386
        mov     %bx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %bx
        popf
        test    $0x7000, %ax
        jz      no_386


        .globl  cpu_is_386
cpu_is_386:
        // From here on 32-bit registers exist. The compiled code addresses
        // the stack through ESP, whose upper half DOS leaves undefined.
        movzwl  %sp, %esp
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        // dos_main ends the process itself.
        calll   dos_main

        .globl  no_386
no_386:
        mov     $needs_386, %dx
        jmp     refuse
no_memory:
        mov     $needs_memory, %dx
refuse:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

        .globl  needs_386
needs_386:
        .ascii  "wordrows needs an 80386 or later processor.\r\n$"
needs_memory:
        .ascii  "wordrows needs "
        .byte   __memory_kib_tens, __memory_kib_ones
        .ascii  " KiB of free memory.\r\n$"

        .section .note.GNU-stack, "", @progbits
