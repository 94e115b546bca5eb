// The program's own handlers of critical errors (int 24h) and of Ctrl-C
// and Ctrl-Break (int 23h), in force from the start of the run to its end;
// DOS puts back the ones the program found when it ends the process.
// DOS calls both on the stack of the program's int 21h call, in the
// program's segment, so its data is at CS.

        .code16
        .text

        .globl  critical_error_handler
        .globl  break_handler
        .globl  handlers_dos_major

// A disk or device failed in an int 21h call. Nobody may be asked: the
// call fails, and the program reports it as any failed call. DOS 3 and
// later fail it themselves (AL = 3) when AH bit 3 allows it.
critical_error_handler:
#ifdef WORDROWS_DOS_TRACE_ERRORS
        call    trace_error
#endif
        cmpb    $3, %cs:handlers_dos_major
        jb      fail_here
        test    $0x08, %ah
        jz      fail_here
        mov     $3, %al
        iret

// DOS 2, or a call that DOS would not let fail: end the int 21h call here,
// as DOS 3 ends a failed one. The stack holds DOS's return (IP, CS, flags),
// the program's registers at the call (AX, BX, CX, DX, SI, DI, BP, DS, ES)
// and the call's own return (IP, CS, flags). The registers go back, the
// carry is set and AX holds the error code (13h + the driver's code, as
// function 59h would say); DOS is whole again at the next call above 0Ch.
fail_here:
        mov     %di, %ax
        xor     %ah, %ah
        add     $0x13, %ax
        add     $6, %sp
        mov     %ax, %cs:failed_code
        pop     %ax
        pop     %bx
        pop     %cx
        pop     %dx
        pop     %si
        pop     %di
        pop     %bp
        pop     %ds
        pop     %es
        push    %bp
        mov     %sp, %bp
        orw     $1, 6(%bp)
        pop     %bp
        mov     %cs:failed_code, %ax
        iret

// Ctrl-C or Ctrl-Break while DOS was looking: the conversion did not
// finish, so the status is 1 (DOS itself would end the program with 0).
// DOS lets this handler make any call.
break_handler:
        mov     $0x4C01, %ax
        int     $0x21

#ifdef WORDROWS_DOS_TRACE_ERRORS
// Writes "int24 AX DI" in hex to qemu's debug console (port E9h).
trace_error:
        push    %ax
        push    %si
        push    %ax
        mov     $trace_text, %si
1:      movb    %cs:(%si), %al
        test    %al, %al
        jz      2f
        outb    %al, $0xE9
        inc     %si
        jmp     1b
2:      pop     %ax
        call    trace_word
        mov     $' ', %al
        outb    %al, $0xE9
        mov     %di, %ax
        call    trace_word
        mov     $10, %al
        outb    %al, $0xE9
        pop     %si
        pop     %ax
        ret
trace_word:
        push    %cx
        mov     $4, %cx
3:      rol     $4, %ax
        push    %ax
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     4f
        add     $7, %al
4:      outb    %al, $0xE9
        pop     %ax
        loop    3b
        pop     %cx
        ret
trace_text:
        .asciz  "int24 "
#endif

        .data
handlers_dos_major:
        .byte   0
        .balign 2
failed_code:
        .word   0

        .section .note.GNU-stack, "", @progbits
