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
        .globl  critical_error_ignored
        .globl  handlers_answer_ignore

// A disk or device failed in an int 21h call. Nobody may be asked: the
// call fails, and the program reports it as any failed call. DOS 3 and
// later fail it themselves (AL = 3) when AH bit 3 allows it. DOS 2 has no
// such answer: there, as for a call that may not fail, the answer is
// Ignore (AL = 0; DOS 3 takes it as Fail where Ignore is not allowed
// either) and the mark below makes call_dos report the call as failed.
// DOS then ends the call through its own code and takes the sector as
// read or written, so no buffer of the failing disk is left to be written
// again later, when this handler is no longer there to answer. While
// handlers_answer_ignore is set (the last writes of a file, which nothing
// follows) every DOS gets Ignore, for that reason.
critical_error_handler:
        cmpb    $0, %cs:handlers_answer_ignore
        jne     1f
        cmpb    $3, %cs:handlers_dos_major
        jb      1f
        test    $0x08, %ah
        jz      1f
        mov     $3, %al
        iret
1:      movb    $1, %cs:critical_error_ignored
        xor     %al, %al
        iret

// Ctrl-C or Ctrl-Break while DOS was looking: the conversion did not
// finish, so the status is 1 (DOS itself would end the program with 0).
// DOS lets this handler make any call.
break_handler:
        mov     $0x4C01, %ax
        int     $0x21

        .data
handlers_dos_major:
        .byte   0
critical_error_ignored:
        .byte   0
handlers_answer_ignore:
        .byte   0

        .section .note.GNU-stack, "", @progbits
