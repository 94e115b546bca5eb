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

        // Less memory than code, data and the stack need (__memory_kib of
        // dos.ld): DOS put the stack's top lower.
        cmp     $__lowest_stack_top, %sp
        jb      no_memory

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
        calll   dos_main
        mov     $0x4C, %ah
        int     $0x21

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
